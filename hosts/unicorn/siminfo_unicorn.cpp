#include "siminfo_unicorn.h"

#include "siminfo_callbacks.h"
#include "siminfo_hex.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace siminfo_unicorn {
namespace {

// The extension calls its host back with the host handle alone, so the
// adapters are found through it. An engine is driven one call at a time (the
// extension has no locks either), so the table needs no guard.
siminfo_host::handle_registry<adapter> &live_adapters() {
    static siminfo_host::handle_registry<adapter> table;
    return table;
}

using siminfo_host::hex;

std::string region_text(uint64_t base, uint64_t size) {
    return "the siminfo region (" + hex(size) + " bytes at " + hex(base) + ")";
}

const char *arch_name(int arch) {
    switch (arch) {
        case UC_ARCH_ARM:
            return "ARM";
        case UC_ARCH_ARM64:
            return "ARM64";
        case UC_ARCH_MIPS:
            return "MIPS";
        case UC_ARCH_X86:
            return "X86";
        case UC_ARCH_PPC:
            return "PPC";
        case UC_ARCH_SPARC:
            return "SPARC";
        case UC_ARCH_M68K:
            return "M68K";
        case UC_ARCH_RISCV:
            return "RISCV";
        case UC_ARCH_S390X:
            return "S390X";
        case UC_ARCH_TRICORE:
            return "TRICORE";
        default:
            return nullptr;
    }
}

struct mode_bit {
    int bit;
    const char *name;
};

// The mode flags Unicorn defines for `arch` (besides UC_MODE_BIG_ENDIAN).
std::vector<mode_bit> mode_bits(int arch) {
    switch (arch) {
        case UC_ARCH_ARM:
            return {{UC_MODE_THUMB, "THUMB"},   {UC_MODE_MCLASS, "MCLASS"},
                    {UC_MODE_V8, "V8"},         {UC_MODE_ARM926, "ARM926"},
                    {UC_MODE_ARM946, "ARM946"}, {UC_MODE_ARM1176, "ARM1176"},
                    {UC_MODE_ARMBE8, "ARMBE8"}};
        case UC_ARCH_MIPS:
            return {{UC_MODE_MIPS32, "MIPS32"},
                    {UC_MODE_MIPS64, "MIPS64"},
                    {UC_MODE_MICRO, "MICRO"},
                    {UC_MODE_MIPS3, "MIPS3"},
                    {UC_MODE_MIPS32R6, "MIPS32R6"}};
        case UC_ARCH_X86:
            return {{UC_MODE_16, "16"}, {UC_MODE_32, "32"}, {UC_MODE_64, "64"}};
        case UC_ARCH_PPC:
            return {{UC_MODE_PPC32, "PPC32"}, {UC_MODE_PPC64, "PPC64"}, {UC_MODE_QPX, "QPX"}};
        case UC_ARCH_SPARC:
            return {{UC_MODE_SPARC32, "SPARC32"}, {UC_MODE_SPARC64, "SPARC64"}, {UC_MODE_V9, "V9"}};
        case UC_ARCH_RISCV:
            return {{UC_MODE_RISCV32, "RISCV32"}, {UC_MODE_RISCV64, "RISCV64"}};
        default:
            return {};
    }
}

// Refuses, in words, a CPU that byte_order_table() does not hold.
std::string unproven_cpu(int arch, int mode) {
    std::string served;
    for (const byte_order_row &row : byte_order_table()) {
        served += served.empty() ? "" : ", ";
        served += row.name;
    }
    return "cannot attach siminfo: no byte order is proven for this Unicorn CPU (" +
           describe_cpu(arch, mode) +
           "), so its loads from the region could be byte-swapped; open the engine in one of "
           "the modes the adapter serves (" +
           served + ")";
}

}  // namespace

// Each row is proven by tests/e2e/byte_order_test.cpp: 1, 2, 4 and 8-byte
// loads and stores (8 where the CPU has them, unaligned where it allows
// them) through the adapter give the same registers and the same bytes as
// the same accesses to RAM. What Unicorn 2.0.1 wants is not the CPU's byte
// order: MIPS32 BE, PowerPC 32, SPARC32, M68K and s390x need the bytes reversed,
// while ARM and AArch64 need them forward in every byte order (BE32, BE8,
// AArch64 BE). The value of a load is always assembled least significant
// byte first from what read_mem returns. A mode that is not here is
// refused by attach, never guessed.
const std::vector<byte_order_row> &byte_order_table() {
    static const std::vector<byte_order_row> table = {
        {"x86_32", UC_ARCH_X86, UC_MODE_32, false},
        {"x86_64", UC_ARCH_X86, UC_MODE_64, false},
        {"arm", UC_ARCH_ARM, UC_MODE_ARM, false},
        {"arm_thumb", UC_ARCH_ARM, UC_MODE_THUMB, false},
        {"arm_be32", UC_ARCH_ARM, UC_MODE_ARM | UC_MODE_BIG_ENDIAN, false},
        {"arm_be32_thumb", UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_BIG_ENDIAN, false},
        {"arm_be8", UC_ARCH_ARM, UC_MODE_ARMBE8, false},
        {"arm_be8_thumb", UC_ARCH_ARM, UC_MODE_ARMBE8 | UC_MODE_THUMB, false},
        {"arm_mclass", UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_MCLASS, false},
        {"aarch64", UC_ARCH_ARM64, UC_MODE_ARM, false},
        {"aarch64_be", UC_ARCH_ARM64, UC_MODE_BIG_ENDIAN, false},
        {"mips32", UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN, false},
        {"mips32_be", UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN, true},
        {"ppc32_be", UC_ARCH_PPC, UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN, true},
        {"riscv32", UC_ARCH_RISCV, UC_MODE_RISCV32, false},
        {"riscv64", UC_ARCH_RISCV, UC_MODE_RISCV64, false},
        {"sparc32_be", UC_ARCH_SPARC, UC_MODE_SPARC32 | UC_MODE_BIG_ENDIAN, true},
        {"m68k_be", UC_ARCH_M68K, UC_MODE_BIG_ENDIAN, true},
        {"s390x_be", UC_ARCH_S390X, UC_MODE_BIG_ENDIAN, true},
    };
    return table;
}

const byte_order_row *find_byte_order(uc_arch arch, int mode) {
    for (const byte_order_row &row : byte_order_table()) {
        if (row.arch == arch && row.mode == mode) {
            return &row;
        }
    }
    return nullptr;
}

std::string describe_cpu(int arch, int mode) {
    const char *arch_text = arch_name(arch);
    std::string text = arch_text != nullptr ? std::string("arch ") + arch_text
                                            : "arch " + std::to_string(arch) + " (unknown)";
    std::string words;
    unsigned rest = static_cast<unsigned>(mode);
    for (const mode_bit &each : mode_bits(arch)) {
        const unsigned bit = static_cast<unsigned>(each.bit);
        if ((rest & bit) != 0) {
            words += words.empty() ? "" : "|";
            words += each.name;
            rest &= ~bit;
        }
    }
    const unsigned big = static_cast<unsigned>(UC_MODE_BIG_ENDIAN);
    if ((rest & big) != 0) {
        words += words.empty() ? "" : "|";
        words += "BIG_ENDIAN";
        rest &= ~big;
    }
    if (rest != 0) {
        words += words.empty() ? "" : "|";
        words += hex(rest);
    }
    if (words.empty()) {
        words = arch == UC_ARCH_ARM ? "ARM" : "LITTLE_ENDIAN";
    }
    return text + ", mode " + hex(static_cast<unsigned>(mode)) + " (" + words + ")";
}

adapter::adapter(uc_engine *engine, message_sink sink)
    : engine_(engine), sink_(std::move(sink)), services_() {
    services_.message = on_message;
    services_.map_region = on_map_region;
}

std::unique_ptr<adapter> adapter::attach(uc_engine *engine, const std::string &module_path,
                                         message_sink sink, std::string &error) {
    if (engine == nullptr) {
        error = "cannot attach siminfo: no Unicorn engine was given (open one with uc_open first)";
        return nullptr;
    }
    std::unique_ptr<adapter> self(new adapter(engine, std::move(sink)));

    int arch = 0;
    int mode = 0;
    uc_err err = uc_ctl_get_arch(engine, &arch);
    if (err == UC_ERR_OK) {
        err = uc_ctl_get_mode(engine, &mode);
    }
    if (err != UC_ERR_OK) {
        error =
            std::string("cannot attach siminfo: the Unicorn engine does not tell its CPU mode: ") +
            uc_strerror(err);
        return nullptr;
    }
    const byte_order_row *row = find_byte_order(static_cast<uc_arch>(arch), mode);
    if (row == nullptr) {
        error = unproven_cpu(arch, mode);
        return nullptr;
    }
    self->services_.reverse_bytes = row->reverse ? 1 : 0;

    size_t page_size = 0;
    err = uc_query(engine, UC_QUERY_PAGE_SIZE, &page_size);
    if (err != UC_ERR_OK || page_size == 0) {
        error =
            std::string("cannot attach siminfo: the Unicorn engine does not tell its page size: ") +
            uc_strerror(err);
        return nullptr;
    }
    self->page_size_ = page_size;

    siminfo_host::load_error why = siminfo_host::load_error::none;
    self->module_ = siminfo_host::extension_module::open(module_path, why, error);
    if (self->module_ == nullptr) {
        return nullptr;
    }

    self->handle_ = live_adapters().next_handle();
    vorn_ext_desc *desc = self->module_->bind(&self->services_, self->handle_);
    if (desc == nullptr) {
        error = "'" + module_path + "' returned no descriptor from vorn_ext_init";
        return nullptr;
    }
    // Binding a module that another adapter holds has just taken it away
    // from that adapter: give it back, and refuse.
    adapter *holder =
        live_adapters().find_if([desc](const adapter &live) { return live.desc_ == desc; });
    if (holder != nullptr) {
        self->module_->bind(&holder->services_, holder->handle_);
        error = "cannot attach '" + module_path +
                "': it is already attached to another Unicorn engine, and a module holds "
                "one extension instance per process (detach the other adapter first, or "
                "load a copy of the module file)";
        return nullptr;
    }
    self->desc_ = desc;
    live_adapters().add(self->handle_, self.get());
    error.clear();
    return self;
}

bool adapter::start(const char *args, std::string &error) {
    map_calls_ = 0;
    map_error_.clear();
    if (desc_->create(args) != 1) {
        unmap();
        error =
            "siminfo could not build its region: out of memory for the size asked (argument "
            "text '" +
            std::string(args != nullptr ? args : "") + "')";
        return false;
    }
    desc_->setup();
    if (!map_error_.empty()) {
        error = map_error_;
        return false;
    }
    if (map_calls_ == 0) {
        unmap();
        error = "siminfo did not ask to map its region during setup";
        return false;
    }
    error.clear();
    return true;
}

bool adapter::target_reset() {
    return desc_->reset() != 0;
}

adapter::~adapter() {
    if (desc_ != nullptr) {
        desc_->destroy();
        unmap();
        live_adapters().remove(handle_);
    }
    // module_ unloads the module after this body.
}

void adapter::map(uint64_t base, uint64_t size) {
    ++map_calls_;
    if (mapped_ && base == base_ && size == size_) {
        return;  // setup again: the mapping stands
    }
    unmap();
    if (size == 0) {
        return;  // an empty region: nothing to route
    }
    if (base % page_size_ != 0 || size % page_size_ != 0) {
        map_error_ = "cannot map " + region_text(base, size) +
                     " into the Unicorn engine: its base and size must be multiples of the "
                     "engine's page size (" +
                     hex(page_size_) + "); choose base= and size= options that are";
        return;
    }
    const uc_err err = uc_mmio_map(engine_, base, size, on_read, this, on_write, this);
    if (err != UC_ERR_OK) {
        map_error_ = "cannot map " + region_text(base, size) +
                     " into the Unicorn engine: " + uc_strerror(err) +
                     (err == UC_ERR_MAP ? " (it overlaps memory the engine already has; move it "
                                          "with the base= option)"
                                        : "");
        return;
    }
    mapped_ = true;
    base_ = base;
    size_ = size;
}

void adapter::unmap() {
    if (mapped_) {
        uc_mem_unmap(engine_, base_, size_);
        mapped_ = false;
        base_ = 0;
        size_ = 0;
    }
}

int VORN_EXT_CALL adapter::on_message(uint32_t handle, int32_t level, const char *format,
                                      va_list args) {
    std::string text;
    if (!siminfo_host::format_trace_line(format, args, text)) {
        return 0;
    }
    const adapter *self = live_adapters().find(handle);
    if (self != nullptr && self->sink_) {
        self->sink_(level, text);
    } else {
        std::fputs(text.c_str(), stderr);
    }
    return 0;
}

int VORN_EXT_CALL adapter::on_map_region(uint32_t handle, uint64_t base, uint64_t size,
                                         uint32_t flags, uint32_t reserved) {
    static_cast<void>(flags);
    static_cast<void>(reserved);
    adapter *self = live_adapters().find(handle);
    if (self == nullptr) {
        return -1;
    }
    self->map(base, size);
    return self->map_error_.empty() ? 0 : -1;
}

// Unicorn takes a load's value as a number whose least significant byte is
// the first of what read_mem returns; reverse_bytes, from the CPU's row of
// byte_order_table(), makes that number the one a RAM load would give.
uint64_t adapter::on_read(uc_engine *engine, uint64_t offset, unsigned size, void *user) {
    static_cast<void>(engine);
    const adapter *self = static_cast<const adapter *>(user);
    uint8_t bytes[8] = {};
    // Unicorn keeps loads inside the mapping and no wider than 8 bytes; a
    // load that is not reads as zero.
    if (size > sizeof bytes || offset > self->size_ || size > self->size_ - offset) {
        return 0;
    }
    self->desc_->read_mem(static_cast<uint32_t>(offset), bytes, size);
    uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The store's bytes in memory order: the value taken least significant byte
// first, reversed when the CPU's row sets reverse_bytes, the same rule as
// on_read.
void adapter::on_write(uc_engine *engine, uint64_t offset, unsigned size, uint64_t value,
                       void *user) {
    static_cast<void>(engine);
    const adapter *self = static_cast<const adapter *>(user);
    uint8_t bytes[8] = {};
    if (size > sizeof bytes || offset > self->size_ || size > self->size_ - offset) {
        return;
    }
    for (unsigned i = 0; i < size; ++i) {
        const unsigned at = self->reverse_bytes() ? size - 1 - i : i;
        bytes[at] = static_cast<uint8_t>(value >> (8 * i));
    }
    self->desc_->write_mem(static_cast<uint32_t>(offset), bytes, size);
}

}  // namespace siminfo_unicorn
