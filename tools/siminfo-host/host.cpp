// The tool's host: one services record, the module's calling order, and the
// region read back through read_mem.
#include "host.h"

#include "siminfo_module.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace siminfo_tool {
namespace {

// The value the tool hands to vorn_ext_init and gets back in every host call.
constexpr uint32_t tool_host_handle = 0x51D0;

// What the module did through the services record. The module has one
// instance and calls back without a pointer of ours, so this lives at file
// scope; the tool runs one module once.
struct host_state {
    bool trace = false;
    bool mapped = false;
    uint64_t base = 0;
    uint64_t size = 0;
};

host_state g_host;

// Every trace line the extension sends, shown as it is on standard error
// when --trace asked for it. Each line ends in its own newline.
int VORN_EXT_CALL show_message(uint32_t, int32_t, const char *format, va_list args) {
    if (g_host.trace) {
        std::vfprintf(stderr, format, args);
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

// Reads [0, size) in accesses of access_width bytes, keeping both what each
// access returned and the bytes in memory order.
void read_region(const vorn_ext_desc *desc, bool reverse, region_image &image) {
    const auto size = static_cast<uint32_t>(image.size);
    image.memory.assign(size, 0);
    image.accesses.assign(size, 0);
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t width = size - offset < access_width ? size - offset : access_width;
        unsigned char buffer[access_width] = {0, 0, 0, 0};
        desc->read_mem(offset, buffer, width);
        for (uint32_t i = 0; i < width; ++i) {
            image.accesses[offset + i] = buffer[i];
            // Reversed, byte i of the access arrived at position width-1-i.
            image.memory[offset + i] = reverse ? buffer[width - 1 - i] : buffer[i];
        }
        offset += width;
    }
}

}  // namespace

exit_status run_extension(const tool_options &options, const std::string &module_path,
                          region_image &image, std::string &error) {
    siminfo_host::load_error why = siminfo_host::load_error::none;
    std::string message;
    const auto module = siminfo_host::extension_module::open(module_path, why, message);
    switch (why) {
        case siminfo_host::load_error::none:
            break;
        case siminfo_host::load_error::not_loadable:
            error = message + (file_exists(module_path)
                                   ? "; check that it is an extension module built for this "
                                     "platform, or name another with --ext PATH"
                                   : "; no such file: build the project first "
                                     "(cmake --build --preset default) or name the module "
                                     "with --ext PATH");
            return exit_not_loadable;
        case siminfo_host::load_error::missing_export:
            error = message + "; name the siminfo module (vorn_ext_siminfo.so) with --ext PATH";
            return exit_missing_export;
        case siminfo_host::load_error::bad_version:
            error = message + "; use a module built from this siminfo release";
            return exit_bad_version;
    }

    // The services record stays at this address for as long as the module
    // is bound, that is, until the module is closed at the end of this
    // function.
    static vorn_ext_host services;
    services = vorn_ext_host();
    services.reverse_bytes = options.reverse ? 1 : 0;
    services.message = show_message;
    services.map_region = record_map_region;
    g_host = host_state();
    g_host.trace = options.trace;

    const vorn_ext_desc *desc = module->bind(&services, tool_host_handle);
    if (desc->create(options.has_args ? options.args.c_str() : nullptr) != 1) {
        error = "the extension could not build its region: vorn_ext_create returned 0 with " +
                describe_args(options) + "; ask for a smaller region (e.g. --args size=0x4000)";
        desc->destroy();
        return exit_create_failed;
    }
    const bool set_up = desc->setup() != 0;
    if (!set_up || !g_host.mapped) {
        error = set_up ? "the extension mapped no region: vorn_ext_setup did not call map_region"
                       : "the extension's vorn_ext_setup reported failure";
        error += "; check the module named with --ext";
        desc->destroy();
        return exit_no_region;
    }
    if (g_host.size > 0xFFFFFFFFu) {
        error = "the extension mapped " + std::to_string(g_host.size) +
                " bytes, more than 32-bit access offsets reach; check the module named with --ext";
        desc->destroy();
        return exit_no_region;
    }
    image.base = g_host.base;
    image.size = g_host.size;
    try {
        read_region(desc, options.reverse, image);
    } catch (const std::bad_alloc &) {
        error = "not enough memory to read a region of " + std::to_string(image.size) +
                " bytes; ask for a smaller one (e.g. --args size=0x4000)";
        desc->destroy();
        return exit_no_region;
    }
    desc->destroy();
    return exit_ok;
}

}  // namespace siminfo_tool
