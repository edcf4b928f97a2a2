// The module's two exports and its one descriptor.
//
// The host finds the module by the names vorn_ext_get_version and
// vorn_ext_init; everything else in the module is hidden. The descriptor and
// the rest of the instance live in static storage, zero until the first
// bind, so binding allocates nothing and cannot fail.
#include "../instance.h"

#include <cstdlib>

namespace siminfo {

instance_state g_instance = {
    {},                                        // desc: filled by vorn_ext_init
    {default_base, default_size, nullptr, 0},  // region
    nullptr,                                   // ext_args
    nullptr,                                   // log_file
    false,                                     // debug_enabled
    {},                                        // env: captured at load
};

}  // namespace siminfo

extern "C" {

VORN_EXT_EXPORT int32_t VORN_EXT_CALL vorn_ext_get_version(void) {
    return VORN_EXT_INTERFACE_VERSION;
}

VORN_EXT_EXPORT vorn_ext_desc *VORN_EXT_CALL vorn_ext_init(vorn_ext_host *host,
                                                           uint32_t host_handle) {
    using namespace siminfo;
    vorn_ext_desc &desc = g_instance.desc;
    desc.host = host;
    desc.host_handle = host_handle;
    desc.reserved = 0;
    // The slots at their offsets on 32-bit / 64-bit builds (vorn_ext.h
    // checks both layouts).
    desc.create = vorn_ext_create;        // 12 / 16
    desc.destroy = vorn_ext_destroy;      // 16 / 24
    desc.setup = vorn_ext_setup;          // 20 / 32
    desc.reset = vorn_ext_reset;          // 24 / 40
    desc.read_mem = vorn_ext_read_mem;    // 28 / 48
    desc.write_mem = vorn_ext_write_mem;  // 32 / 56
    return &desc;
}

}  // extern "C"

namespace siminfo {
namespace {

// When the host unloads the module, what the instance still holds goes with
// it: the block, the kept argument text, and a log file that destroy never
// closed (its buffered lines are written out).
struct release_at_unload {
    release_at_unload() = default;
    ~release_at_unload() {
        close_log_file();
        release_info_block();
        std::free(g_instance.ext_args);
        g_instance.ext_args = nullptr;
    }
    release_at_unload(const release_at_unload &) = delete;
    release_at_unload &operator=(const release_at_unload &) = delete;
};

const release_at_unload release_instance_at_unload;

}  // namespace
}  // namespace siminfo
