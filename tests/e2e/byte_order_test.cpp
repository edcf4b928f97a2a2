// The Unicorn adapter's byte-order table, row by row. For every CPU the
// adapter serves, a snippet assembled for that CPU (snippets/, one access
// per 16-byte slot) loads 1, 2, 4 and 8 bytes (8 where the CPU has such a
// load, unaligned where it allows) once from RAM holding a copy of the
// region's bytes and once from the region itself, through the adapter; the
// registers must agree. Stores are checked the same way against a module
// that reports the bytes each write_mem receives: they must be the bytes
// the same store leaves in RAM.
#include "module_path.h"
#include "siminfo_text.h"
#include "siminfo_unicorn.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace siminfo_unicorn {
// Test output names the row.
inline void PrintTo(const byte_order_row &row, std::ostream *out) {
    *out << row.name;
}
}  // namespace siminfo_unicorn

using siminfo_unicorn::adapter;
using siminfo_unicorn::byte_order_row;

namespace {

constexpr uint64_t ram_base = 0x10000;  // the snippet's code is here
constexpr uint64_t ram_size = 0x10000;
constexpr uint64_t copy_base = 0x14000;     // the region's bytes, copied
constexpr uint64_t scratch_base = 0x18000;  // where RAM stores land
// The region lies low rather than at the default 0xF0000000: MIPS32 takes
// an exception on any access to 0xC0000000 and above in a fresh engine, and
// s390x starts with 31-bit addresses. Byte order does not depend on where.
constexpr uint64_t region_base = 0x100000u;
constexpr uint32_t slot_size = 16;
// A slot that does not reach its end in this time has gone astray (one
// access takes microseconds): the run stops rather than hang the test, and
// the registers or memory it did not fill fail the comparisons.
constexpr uint64_t run_timeout_us = 10u * 1000u * 1000u;

// The recording module maps 0x2000 bytes at 0x100000 too. The argument
// text gives the region's first bytes, "_EXTARGS=0123456789abcdef,...": no
// run of 2 to 8 of its first 25 bytes reads the same backwards, so a load
// that comes back byte-swapped cannot pass for a right one.
const char region_args[] = "0123456789abcdef,base=0x100000,size=0x2000";

// One register taking part in an access: it holds `width` bytes of the
// access starting at byte `at` (two registers for a doubleword on a 32-bit
// CPU).
struct part {
    int reg;
    unsigned at;
    unsigned width;
};

struct access {
    unsigned width;
    std::vector<part> parts;
};

// A snippet's layout: slot i holds loads[i], then come the stores.
struct snippet_layout {
    int load_address;
    int store_address;
    std::vector<access> loads;
    std::vector<access> stores;
};

// Values the store registers hold (each cut to its register's width).
constexpr uint64_t store_values[] = {0x8877665544332211u, 0xFFEEDDCCBBAA9988u};

// For each row: its snippet, the CPU's data byte order and which access
// widths it allows at unaligned addresses.
struct row_snippet {
    const char *row;
    const snippet_layout *layout;
    bool big_endian_data;
    unsigned unaligned_widths;  // w set: w-byte accesses may be unaligned (w = 2, 4, 8)
    bool thumb;
};

snippet_layout simple(int load_address, int store_address, int store_value,
                      std::vector<int> results) {
    snippet_layout layout{load_address, store_address, {}, {}};
    unsigned width = 1;
    for (int reg : results) {
        layout.loads.push_back({width, {{reg, 0, width}}});
        layout.stores.push_back({width, {{store_value, 0, width}}});
        width *= 2;
    }
    return layout;
}

// A 32-bit CPU whose doubleword goes through a register pair, the first
// register holding the word at the lower address.
snippet_layout with_pair(int load_address, int store_address, int value_low, int value_high,
                         std::vector<int> results, int pair_first, int pair_second) {
    snippet_layout layout = simple(load_address, store_address, value_low, results);
    layout.loads.push_back({8, {{pair_first, 0, 4}, {pair_second, 4, 4}}});
    layout.stores.push_back({8, {{value_low, 0, 4}, {value_high, 4, 4}}});
    return layout;
}

const std::vector<row_snippet> &row_snippets() {
    static const snippet_layout x86_64 =
        simple(UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_RDX,
               {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_R8});
    static const snippet_layout x86_32 = simple(UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EDX,
                                                {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX});
    static const snippet_layout arm =
        with_pair(UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                  {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6}, UC_ARM_REG_R8, UC_ARM_REG_R9);
    static const snippet_layout thumb1 = simple(UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                                {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6});
    static const snippet_layout aarch64 =
        simple(UC_ARM64_REG_X0, UC_ARM64_REG_X1, UC_ARM64_REG_X2,
               {UC_ARM64_REG_X4, UC_ARM64_REG_X5, UC_ARM64_REG_X6, UC_ARM64_REG_X7});
    static const snippet_layout mips32 = simple(UC_MIPS_REG_A0, UC_MIPS_REG_A1, UC_MIPS_REG_A2,
                                                {UC_MIPS_REG_T0, UC_MIPS_REG_T1, UC_MIPS_REG_T2});
    static const snippet_layout ppc32 = simple(UC_PPC_REG_3, UC_PPC_REG_4, UC_PPC_REG_5,
                                               {UC_PPC_REG_6, UC_PPC_REG_7, UC_PPC_REG_8});
    static const snippet_layout riscv32 =
        simple(UC_RISCV_REG_A0, UC_RISCV_REG_A1, UC_RISCV_REG_A2,
               {UC_RISCV_REG_T0, UC_RISCV_REG_T1, UC_RISCV_REG_T2});
    static const snippet_layout riscv64 =
        simple(UC_RISCV_REG_A0, UC_RISCV_REG_A1, UC_RISCV_REG_A2,
               {UC_RISCV_REG_T0, UC_RISCV_REG_T1, UC_RISCV_REG_T2, UC_RISCV_REG_T3});
    static const snippet_layout sparc32 = with_pair(
        UC_SPARC_REG_O0, UC_SPARC_REG_O1, UC_SPARC_REG_O2, UC_SPARC_REG_O3,
        {UC_SPARC_REG_L1, UC_SPARC_REG_L2, UC_SPARC_REG_L3}, UC_SPARC_REG_L4, UC_SPARC_REG_L5);
    static const snippet_layout m68k = simple(UC_M68K_REG_A0, UC_M68K_REG_A1, UC_M68K_REG_D0,
                                              {UC_M68K_REG_D1, UC_M68K_REG_D2, UC_M68K_REG_D4});
    static const snippet_layout s390x =
        simple(UC_S390X_REG_R2, UC_S390X_REG_R3, UC_S390X_REG_R4,
               {UC_S390X_REG_R5, UC_S390X_REG_R6, UC_S390X_REG_R7, UC_S390X_REG_R8});

    const unsigned any = 2 | 4 | 8;
    // ARM: LDRD/STRD need word alignment; the other loads do not.
    const unsigned arm_unaligned = 2 | 4;
    static const std::vector<row_snippet> rows = {
        {"x86_32", &x86_32, false, any, false},
        {"x86_64", &x86_64, false, any, false},
        {"arm", &arm, false, arm_unaligned, false},
        {"arm_thumb", &arm, false, arm_unaligned, true},
        {"arm_be32", &arm, true, arm_unaligned, false},
        {"arm_be32_thumb", &thumb1, true, arm_unaligned, true},
        {"arm_be8", &arm, true, arm_unaligned, false},
        {"arm_be8_thumb", &arm, true, arm_unaligned, true},
        {"arm_mclass", &arm, false, arm_unaligned, true},
        {"aarch64", &aarch64, false, any, false},
        {"aarch64_be", &aarch64, true, any, false},
        {"mips32", &mips32, false, 0, false},
        {"mips32_be", &mips32, true, 0, false},
        {"ppc32_be", &ppc32, true, any, false},
        {"riscv32", &riscv32, false, any, false},
        {"riscv64", &riscv64, false, any, false},
        {"sparc32_be", &sparc32, true, 0, false},
        {"m68k_be", &m68k, true, any, false},
        {"s390x_be", &s390x, true, any, false},
    };
    return rows;
}

// Each row's snippet image, as the build made it (tests/e2e/CMakeLists.txt),
// or "" and why it could not.
struct snippet_image {
    const char *row;
    const char *image;
    const char *missing;
};
#include "e2e_snippets.inc"

const snippet_image *image_for(const std::string &row) {
    static const snippet_image images[] = {SIMINFO_E2E_SNIPPETS};
    for (const snippet_image &each : images) {
        if (row == each.row) {
            return &each;
        }
    }
    return nullptr;
}

const row_snippet *snippet_for(const std::string &row) {
    for (const row_snippet &each : row_snippets()) {
        if (row == each.row) {
            return &each;
        }
    }
    return nullptr;
}

using siminfo_host::hex;

// The `width`-byte number at `bytes`, in the given byte order.
uint64_t number(const uint8_t *bytes, unsigned width, bool big_endian) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = value << 8 | bytes[big_endian ? i : width - 1 - i];
    }
    return value;
}

uint64_t low_bytes(uint64_t value, unsigned width) {
    return width >= 8 ? value : value & ((uint64_t{1} << (8 * width)) - 1);
}

// Offsets tried for accesses of `width` bytes: aligned ones always, others
// where the CPU allows them.
std::vector<uint32_t> offsets_for(const row_snippet &snippet, unsigned width) {
    std::vector<uint32_t> offsets;
    for (uint32_t offset : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 16u}) {
        if (offset % width == 0 || (snippet.unaligned_widths & width) != 0) {
            offsets.push_back(offset);
        }
    }
    return offsets;
}

// An engine for one row, with the row's snippet in RAM.
class engine_for_row {
  public:
    explicit engine_for_row(const byte_order_row &row) {
        snippet_ = snippet_for(row.name);
        if (snippet_ == nullptr) {
            error_ = std::string("no snippet is described for the row ") + row.name;
            return;
        }
        const snippet_image *image = image_for(row.name);
        if (image == nullptr || image->image[0] == '\0') {
            error_ = std::string("the build made no snippet for the row ") + row.name;
            return;
        }
        const std::string path = image->image;
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> code((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
        const size_t slots = snippet_->layout->loads.size() + snippet_->layout->stores.size();
        if (code.size() < slots * slot_size) {
            error_ = "the snippet " + path + " is missing or shorter than its " +
                     std::to_string(slots) + " slots (build siminfo_byte_order_snippets)";
            return;
        }
        uc_err err = uc_open(row.arch, static_cast<uc_mode>(row.mode), &engine_);
        if (err != UC_ERR_OK) {
            engine_ = nullptr;
            error_ = std::string("cannot open a Unicorn engine for ") + row.name + ": " +
                     uc_strerror(err);
            return;
        }
        err = uc_mem_map(engine_, ram_base, ram_size, UC_PROT_ALL);
        if (err == UC_ERR_OK) {
            err = uc_mem_write(engine_, ram_base, code.data(), code.size());
        }
        if (err != UC_ERR_OK) {
            error_ = std::string("cannot set up RAM: ") + uc_strerror(err);
        }
    }
    ~engine_for_row() {
        if (engine_ != nullptr) {
            uc_close(engine_);
        }
    }
    engine_for_row(const engine_for_row &) = delete;
    engine_for_row &operator=(const engine_for_row &) = delete;

    const std::string &error() const { return error_; }
    uc_engine *engine() const { return engine_; }
    const row_snippet &snippet() const { return *snippet_; }
    const snippet_layout &layout() const { return *snippet_->layout; }

    void set(int reg, uint64_t value) { uc_reg_write(engine_, reg, &value); }
    uint64_t get(int reg) const {
        uint64_t value = 0;
        uc_reg_read(engine_, reg, &value);
        return value;
    }

    // Runs the one access in `slot`; "" when it ran.
    std::string run_slot(size_t slot) {
        const uint64_t start = ram_base + slot * slot_size;
        const uc_err err = uc_emu_start(engine_, snippet_->thumb ? start | 1 : start,
                                        start + slot_size, run_timeout_us, 0);
        if (err != UC_ERR_OK) {
            return "slot " + std::to_string(slot) + " at " + hex(start) + " stopped with '" +
                   uc_strerror(err) + "'";
        }
        return "";
    }

    // Runs load slot `slot` from `address`; the registers it filled.
    std::vector<uint64_t> load(size_t slot, uint64_t address, std::string &why) {
        const access &each = layout().loads[slot];
        for (const part &p : each.parts) {
            set(p.reg, 0);
        }
        set(layout().load_address, address);
        why = run_slot(slot);
        std::vector<uint64_t> values;
        for (const part &p : each.parts) {
            values.push_back(get(p.reg));
        }
        return values;
    }

    // Runs store slot `slot` to `address`.
    std::string store(size_t slot, uint64_t address) {
        const access &each = layout().stores[slot];
        for (size_t i = 0; i < each.parts.size(); ++i) {
            set(each.parts[i].reg, store_values[i]);
        }
        set(layout().store_address, address);
        return run_slot(layout().loads.size() + slot);
    }

  private:
    const row_snippet *snippet_ = nullptr;
    uc_engine *engine_ = nullptr;
    std::string error_;
};

// The bytes a store of `each` leaves in memory, from the values its
// registers hold.
std::vector<uint8_t> stored_bytes(const access &each, bool big_endian) {
    std::vector<uint8_t> bytes(each.width, 0);
    for (size_t i = 0; i < each.parts.size(); ++i) {
        const part &p = each.parts[i];
        for (unsigned b = 0; b < p.width; ++b) {
            const unsigned shift = 8 * (big_endian ? p.width - 1 - b : b);
            bytes[p.at + b] = static_cast<uint8_t>(store_values[i] >> shift);
        }
    }
    return bytes;
}

// A row's proof needs its snippet, which a build without the assembler tools
// does not make: the case then skips, saying why.
class ByteOrder : public ::testing::TestWithParam<byte_order_row> {
  protected:
    void SetUp() override {
        const snippet_image *image = image_for(GetParam().name);
        if (image != nullptr && image->image[0] == '\0') {
            GTEST_SKIP() << "no byte-order snippet for " << GetParam().name << ": "
                         << image->missing;
        }
        if (!uc_arch_supported(GetParam().arch)) {
            GTEST_SKIP() << "this Unicorn was built without the architecture of " << GetParam().name
                         << " (the windows-x64 build's has x86, ARM and PowerPC only: "
                            "scripts/build-windows-libraries.sh)";
        }
    }
};

// Stores into the region first (they must change nothing), then every load
// from the region must give what the same load gives from RAM holding the
// region's bytes.
TEST_P(ByteOrder, LoadsMatchRamAfterStores) {
    const byte_order_row &row = GetParam();
    engine_for_row cpu(row);
    ASSERT_EQ(cpu.error(), "");
    std::string error;
    auto ext = adapter::attach(
        cpu.engine(), siminfo_test::module_path_from_environment(),
        [](int32_t, const std::string &) {}, error);
    ASSERT_NE(ext, nullptr) << error;
    ASSERT_TRUE(ext->start(region_args, error)) << error;

    // The region's bytes in memory order: a 1-byte read is the same in
    // either byte order.
    std::vector<uint8_t> bytes(64, 0);
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        ext->descriptor()->read_mem(i, &bytes[i], 1);
    }
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(bytes.data()), 9), "_EXTARGS=");
    ASSERT_EQ(uc_mem_write(cpu.engine(), copy_base, bytes.data(), bytes.size()), UC_ERR_OK);

    for (size_t slot = 0; slot < cpu.layout().stores.size(); ++slot) {
        for (uint32_t offset : offsets_for(cpu.snippet(), cpu.layout().stores[slot].width)) {
            ASSERT_EQ(cpu.store(slot, region_base + offset), "")
                << cpu.layout().stores[slot].width << "-byte store at region offset " << offset;
        }
    }

    for (size_t slot = 0; slot < cpu.layout().loads.size(); ++slot) {
        const access &each = cpu.layout().loads[slot];
        for (uint32_t offset : offsets_for(cpu.snippet(), each.width)) {
            SCOPED_TRACE(std::to_string(each.width) + "-byte load at offset " +
                         std::to_string(offset));
            const uint8_t *at = &bytes[offset];
            if (each.width > 1) {
                ASSERT_NE(number(at, each.width, false), number(at, each.width, true))
                    << "these bytes read the same both ways, so they prove nothing";
            }
            std::string why;
            const std::vector<uint64_t> from_ram = cpu.load(slot, copy_base + offset, why);
            ASSERT_EQ(why, "");
            // The snippet does load what it is said to: the RAM load gives
            // the bytes in the CPU's byte order.
            for (size_t i = 0; i < each.parts.size(); ++i) {
                const part &p = each.parts[i];
                ASSERT_EQ(hex(low_bytes(from_ram[i], p.width)),
                          hex(number(at + p.at, p.width, cpu.snippet().big_endian_data)));
            }
            const std::vector<uint64_t> from_region = cpu.load(slot, region_base + offset, why);
            ASSERT_EQ(why, "");
            for (size_t i = 0; i < each.parts.size(); ++i) {
                EXPECT_EQ(hex(from_region[i]), hex(from_ram[i])) << "register " << i;
            }
        }
    }
}

// write_mem lines of the recording module: (offset, bytes).
struct recorded_write {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

bool parse_write(const std::string &line, recorded_write &write) {
    unsigned offset = 0;
    char text[160] = "";
    if (std::sscanf(line.c_str(), "write offset=0x%x bytes=%158s", &offset, text) != 2) {
        return false;
    }
    write.offset = offset;
    write.bytes.clear();
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
        unsigned byte = 0;
        std::sscanf(text + i, "%2x", &byte);
        write.bytes.push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

// Every store into the region reaches write_mem as the bytes the same store
// leaves in RAM, in memory order, at the store's offset.
TEST_P(ByteOrder, StoresReachWriteMemInMemoryOrder) {
    const byte_order_row &row = GetParam();
    engine_for_row cpu(row);
    ASSERT_EQ(cpu.error(), "");
    std::string error;
    std::vector<std::string> lines;
    auto ext = adapter::attach(
        cpu.engine(), SIMINFO_RECORDING_MODULE,
        [&lines](int32_t, const std::string &text) { lines.push_back(text); }, error);
    ASSERT_NE(ext, nullptr) << error;
    ASSERT_TRUE(ext->start(nullptr, error)) << error;

    for (size_t slot = 0; slot < cpu.layout().stores.size(); ++slot) {
        const access &each = cpu.layout().stores[slot];
        for (uint32_t offset : offsets_for(cpu.snippet(), each.width)) {
            SCOPED_TRACE(std::to_string(each.width) + "-byte store at offset " +
                         std::to_string(offset));
            const std::vector<uint8_t> zeros(32, 0);
            ASSERT_EQ(uc_mem_write(cpu.engine(), scratch_base, zeros.data(), zeros.size()),
                      UC_ERR_OK);
            ASSERT_EQ(cpu.store(slot, scratch_base + offset), "");
            std::vector<uint8_t> in_ram(each.width, 0);
            ASSERT_EQ(uc_mem_read(cpu.engine(), scratch_base + offset, in_ram.data(), each.width),
                      UC_ERR_OK);
            ASSERT_EQ(in_ram, stored_bytes(each, cpu.snippet().big_endian_data))
                << "the snippet's RAM store did not leave the bytes expected";

            lines.clear();
            ASSERT_EQ(cpu.store(slot, region_base + offset), "");
            // What arrived, byte by byte; -1 where nothing did.
            std::vector<int> arrived(each.width, -1);
            for (const std::string &line : lines) {
                recorded_write write;
                ASSERT_TRUE(parse_write(line, write)) << line;
                for (size_t i = 0; i < write.bytes.size(); ++i) {
                    const size_t at = write.offset + i;
                    ASSERT_TRUE(at >= offset && at < offset + each.width) << line;
                    arrived[at - offset] = write.bytes[i];
                }
            }
            EXPECT_EQ(arrived, std::vector<int>(in_ram.begin(), in_ram.end()));
        }
    }
}

std::string row_name(const ::testing::TestParamInfo<byte_order_row> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, ByteOrder, ::testing::ValuesIn(siminfo_unicorn::byte_order_table()),
                         row_name);

// A CPU mode that no row covers is refused by name, before the module is
// bound: the same module attaches to a served engine afterwards.
TEST(ByteOrderTable, RefusesACpuWithNoProvenByteOrder) {
    struct unproven {
        uc_arch arch;
        int mode;
        const char *named;
    };
    const unproven cases[] = {
        {UC_ARCH_X86, UC_MODE_16, "arch X86, mode 0x2 (16)"},
        {UC_ARCH_ARM, UC_MODE_ARM926, "arch ARM, mode 0x80 (ARM926)"},
        {UC_ARCH_MIPS, UC_MODE_MIPS64 | UC_MODE_BIG_ENDIAN,
         "arch MIPS, mode 0x40000008 (MIPS64|BIG_ENDIAN)"},
        {UC_ARCH_PPC, UC_MODE_PPC64 | UC_MODE_BIG_ENDIAN,
         "arch PPC, mode 0x40000008 (PPC64|BIG_ENDIAN)"},
        {UC_ARCH_SPARC, UC_MODE_SPARC64 | UC_MODE_BIG_ENDIAN,
         "arch SPARC, mode 0x40000008 (SPARC64|BIG_ENDIAN)"},
        {UC_ARCH_TRICORE, UC_MODE_LITTLE_ENDIAN, "arch TRICORE, mode 0x0 (LITTLE_ENDIAN)"},
    };
    for (const unproven &each : cases) {
        SCOPED_TRACE(each.named);
        if (!uc_arch_supported(each.arch)) {
            continue;  // a Unicorn built without it (the Windows builds') opens no such engine
        }
        uc_engine *engine = nullptr;
        ASSERT_EQ(uc_open(each.arch, static_cast<uc_mode>(each.mode), &engine), UC_ERR_OK);
        std::string error;
        EXPECT_EQ(
            adapter::attach(engine, siminfo_test::module_path_from_environment(), nullptr, error),
            nullptr);
        EXPECT_NE(error.find(std::string("cannot attach siminfo: no byte order is proven for "
                                         "this Unicorn CPU (") +
                             each.named + ")"),
                  std::string::npos)
            << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        uc_close(engine);
    }

    uc_engine *served = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_64, &served), UC_ERR_OK);
    std::string error;
    auto ext =
        adapter::attach(served, siminfo_test::module_path_from_environment(), nullptr, error);
    EXPECT_NE(ext, nullptr) << error;
    ext.reset();
    uc_close(served);
}

}  // namespace
