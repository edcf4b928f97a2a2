// The tool's host: one services record, the module's calling order, and the
// region read back through read_mem.
#include "host.h"

#include "siminfo_hex.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace siminfo_tool {
namespace {

using siminfo_host::hex;

// The value the tool hands to vorn_ext_init and gets back in every host call.
constexpr uint32_t tool_host_handle = 0x51D0;

// What the module did through the services record. The module has one
// instance and calls back with only the host handle, so this lives at file
// scope, beside the record itself, which must keep its address while the
// module is bound.
struct host_state {
    bool trace = false;
    bool mapped = false;
    uint64_t base = 0;
    uint64_t size = 0;
};

host_state g_host;
vorn_ext_host g_services;

// Every trace line the extension sends, shown as it is on standard error
// when --trace asked for it. Each line ends in its own newline.
int VORN_EXT_CALL show_message(uint32_t, int32_t, const char *format, va_list args) {
    if (g_host.trace) {
        std::vfprintf(stderr, format, args);
        std::fflush(stderr);
    }
    return 0;
}

// Records where the extension asked for its region. A later call replaces an
// earlier one, as a simulator's memory map would.
int VORN_EXT_CALL record_map_region(uint32_t, uint64_t base, uint64_t size, uint32_t, uint32_t) {
    g_host.mapped = true;
    g_host.base = base;
    g_host.size = size;
    return 0;
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

std::string describe_args(const tool_options &options) {
    return options.has_args ? "--args '" + options.args + "'" : "no --args";
}

}  // namespace

exit_status tool_host::start(const tool_options &options, const std::string &module_path,
                             std::string &error) {
    siminfo_host::load_error why = siminfo_host::load_error::none;
    std::string message;
    module_ = siminfo_host::extension_module::open(module_path, why, message);
    switch (why) {
        case siminfo_host::load_error::none:
            break;
        case siminfo_host::load_error::not_loadable:
            if (file_exists(module_path)) {
                error = message +
                        "; check that it is an extension module built for this platform, or "
                        "name another with --ext PATH";
            } else if (options.ext_path.empty()) {
                error = message +
                        "; the module is built beside the tool: build the project first "
                        "(cmake --build --preset default), or name the module with --ext PATH";
            } else {
                error = message + "; check the path given with --ext";
            }
            return exit_not_loadable;
        case siminfo_host::load_error::missing_export:
            error = message + "; name the siminfo module (vorn_ext_siminfo.so) with --ext PATH";
            return exit_missing_export;
        case siminfo_host::load_error::bad_version:
            error = message + "; use a module built from this siminfo release";
            return exit_bad_version;
    }

    g_services = vorn_ext_host();
    g_services.reverse_bytes = options.reverse ? 1 : 0;
    g_services.message = show_message;
    g_services.map_region = record_map_region;
    g_host = host_state();
    g_host.trace = options.trace;
    reverse_ = options.reverse;

    desc_ = module_->bind(&g_services, tool_host_handle);
    if (desc_->create(options.has_args ? options.args.c_str() : nullptr) != 1) {
        error = "the extension could not build its region: vorn_ext_create returned 0 with " +
                describe_args(options) +
                "; the region's memory could not be allocated, ask for a smaller one "
                "(e.g. --args size=0x4000)";
        return exit_create_failed;
    }
    const bool set_up = desc_->setup() != 0;
    if (!set_up || !g_host.mapped) {
        error = set_up ? "the extension mapped no region: vorn_ext_setup did not call map_region"
                       : "the extension's vorn_ext_setup reported failure";
        error += "; check the module named with --ext";
        return exit_no_region;
    }
    if (g_host.size > 0xFFFFFFFFu) {
        error = "the extension mapped " + hex(g_host.size) +
                " bytes, more than 32-bit access offsets reach; check the module named with --ext";
        return exit_no_region;
    }
    base_ = g_host.base;
    size_ = static_cast<uint32_t>(g_host.size);
    return exit_ok;
}

void tool_host::read(uint32_t offset, uint32_t width, unsigned char *returned,
                     unsigned char *memory) const {
    desc_->read_mem(offset, returned, width);
    for (uint32_t i = 0; i < width; ++i) {
        // Reversed, byte i of the access arrived at position width-1-i.
        memory[i] = reverse_ ? returned[width - 1 - i] : returned[i];
    }
}

void tool_host::finish() {
    if (desc_ != nullptr) {
        desc_->destroy();
        desc_ = nullptr;
    }
}

tool_host::~tool_host() {
    finish();
}

}  // namespace siminfo_tool
