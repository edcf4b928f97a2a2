// The tools' host: the module's session, the tool's answers to what the
// extension asks, and the region read back through read_mem.
#include "tool_host.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace siminfo_tool {
namespace {

using siminfo_host::failure;

bool file_exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

}  // namespace

int tool_host::start(const module_request &options, const std::string &module_path,
                     std::string &error) {
    trace_ = options.trace;
    failure why = failure::none;
    std::string message;
    session_ = siminfo_host::session::open(module_path, *this, why, message);
    if (session_ != nullptr) {
        session_->set_reverse_bytes(options.reverse);
        why = session_->start(options.has_args ? options.args.c_str() : nullptr, message);
    }
    switch (why) {
        case failure::none:
            error.clear();
            return status_ok;
        case failure::not_loadable:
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
            return status_not_loadable;
        case failure::missing_export:
        case failure::no_descriptor:
            error = message + "; name the siminfo module (vorn_ext_siminfo.so) with --ext PATH";
            return status_missing_export;
        case failure::bad_version:
            error = message + "; use a module built from this siminfo release";
            return status_bad_version;
        case failure::create_failed:
            error = message;
            return status_create_failed;
        case failure::already_bound:
        case failure::no_mapping:
        case failure::mapping_refused:
            break;
    }
    error = message + "; check the module named with --ext";
    return status_no_region;
}

void tool_host::read(uint32_t offset, uint32_t width, unsigned char *returned,
                     unsigned char *memory) const {
    session_->descriptor().read_mem(offset, returned, width);
    const bool reversed = session_->reverse_bytes();
    for (uint32_t i = 0; i < width; ++i) {
        // Reversed, byte i of the access arrived at position width-1-i.
        memory[i] = reversed ? returned[width - 1 - i] : returned[i];
    }
}

std::vector<unsigned char> tool_host::region_bytes() const {
    std::vector<unsigned char> bytes(size());
    unsigned char returned[access_width];
    for (uint32_t offset = 0; offset < size(); offset += access_width) {
        const uint32_t width = size() - offset < access_width ? size() - offset : access_width;
        read(offset, width, returned, bytes.data() + offset);
    }
    return bytes;
}

// Every trace line the extension sends, shown as it is on standard error
// when --trace asked for it. Each line ends in its own newline.
void tool_host::on_trace(int32_t, const std::string &line) {
    traced_ = true;
    if (trace_) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

// The tool reads whatever region setup maps (the session has refused one
// that 32-bit offsets do not reach).
std::string tool_host::on_map_region(uint64_t, uint64_t) {
    return "";
}

}  // namespace siminfo_tool
