#include "siminfo_unicorn.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <utility>

namespace siminfo_unicorn {
namespace {

// The extension calls its host back with the host handle alone, so the
// adapters are found through it. An engine is driven one call at a time (the
// extension has no locks either), so the table needs no guard.
std::map<uint32_t, adapter *> &live_adapters() {
    static std::map<uint32_t, adapter *> table;
    return table;
}

uint32_t next_handle() {
    static uint32_t last = 0;
    return ++last;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string region_text(uint64_t base, uint64_t size) {
    return "the siminfo region (" + hex(size) + " bytes at " + hex(base) + ")";
}

// Sets `big_endian` from the engine's CPU mode; false if it cannot be asked.
bool query_byte_order(uc_engine *engine, bool &big_endian, std::string &error) {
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
        return false;
    }
    // Unicorn opens the CPUs that are big-endian only (PowerPC, SPARC, M68K,
    // s390x) only with UC_MODE_BIG_ENDIAN, so the flag covers them too. ARM's
    // BE8 mode has big-endian data.
    big_endian =
        (mode & UC_MODE_BIG_ENDIAN) != 0 || (arch == UC_ARCH_ARM && (mode & UC_MODE_ARMBE8) != 0);
    return true;
}

}  // namespace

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

    bool big_endian = false;
    if (!query_byte_order(engine, big_endian, error)) {
        return nullptr;
    }
    self->services_.reverse_bytes = big_endian ? 1 : 0;

    size_t page_size = 0;
    const uc_err err = uc_query(engine, UC_QUERY_PAGE_SIZE, &page_size);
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

    self->handle_ = next_handle();
    vorn_ext_desc *desc = self->module_->bind(&self->services_, self->handle_);
    if (desc == nullptr) {
        error = "'" + module_path + "' returned no descriptor from vorn_ext_init";
        return nullptr;
    }
    // Binding a module that another adapter holds has just taken it away
    // from that adapter: give it back, and refuse.
    for (const auto &live : live_adapters()) {
        if (live.second->desc_ == desc) {
            self->module_->bind(&live.second->services_, live.second->handle_);
            error = "cannot attach '" + module_path +
                    "': it is already attached to another Unicorn engine, and a module holds "
                    "one extension instance per process (detach the other adapter first, or "
                    "load a copy of the module file)";
            return nullptr;
        }
    }
    self->desc_ = desc;
    live_adapters()[self->handle_] = self.get();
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
        live_adapters().erase(handle_);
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
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        return 0;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, args);

    const auto found = live_adapters().find(handle);
    if (found != live_adapters().end() && found->second->sink_) {
        found->second->sink_(level, text);
    } else {
        std::fputs(text.c_str(), stderr);
    }
    return 0;
}

int VORN_EXT_CALL adapter::on_map_region(uint32_t handle, uint64_t base, uint64_t size,
                                         uint32_t flags, uint32_t reserved) {
    static_cast<void>(flags);
    static_cast<void>(reserved);
    const auto found = live_adapters().find(handle);
    if (found == live_adapters().end()) {
        return -1;
    }
    found->second->map(base, size);
    return found->second->map_error_.empty() ? 0 : -1;
}

// Unicorn hands over a load as a number in the CPU's byte order. The
// extension returns the bytes in memory order, or reversed for a big-endian
// CPU, so the value is the bytes taken little-endian in both cases.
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

// The store's bytes in memory order: the value little-endian, reversed for a
// big-endian CPU.
void adapter::on_write(uc_engine *engine, uint64_t offset, unsigned size, uint64_t value,
                       void *user) {
    static_cast<void>(engine);
    const adapter *self = static_cast<const adapter *>(user);
    uint8_t bytes[8] = {};
    if (size > sizeof bytes || offset > self->size_ || size > self->size_ - offset) {
        return;
    }
    for (unsigned i = 0; i < size; ++i) {
        const unsigned at = self->big_endian() ? size - 1 - i : i;
        bytes[at] = static_cast<uint8_t>(value >> (8 * i));
    }
    self->desc_->write_mem(static_cast<uint32_t>(offset), bytes, size);
}

}  // namespace siminfo_unicorn
