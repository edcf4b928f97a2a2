// The six callbacks of the descriptor, in its order: what each call of the
// host does, with its trace line. The work is done by the option string
// (region/options.cpp), the information block (region/info_block.cpp), the
// access path (region/access.h) and the trace output (diag/message.cpp).
// Every callback but create traces its call first.
#include "../instance.h"
#include "../region/access.h"

namespace siminfo {
namespace {

// A read with tracing on: the line first, then the copy (which reads the
// host's byte order only after the line went out). Out of line, so that the
// untraced read needs no stack frame.
[[gnu::noinline]] void traced_read(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept {
    ext_message("vorn_ext_read_mem(offset=0x%x,size=0x%x) called\n", static_cast<unsigned>(offset),
                static_cast<unsigned>(size));
    copy_read(offset, buffer, size);
}

}  // namespace

// Starts again from the default base and size, applies the argument text's
// options, and builds the block: 1, or 0 when no memory could be had for
// either.
int32_t VORN_EXT_CALL vorn_ext_create(const char *args) noexcept {
    g_instance.region.base = default_base;
    g_instance.region.size = default_size;
    if (!apply_argument_text(args)) {
        // No region can be built from options we could not read: the
        // earlier block goes too, so reads return zeros, not stale data.
        release_info_block();
        return 0;
    }
    return build_info_block() ? 1 : 0;
}

// The end of the run. The line goes out before the log file closes, so it is
// the last line the file receives. The block, the kept argument text and the
// debug flag stay: the host may still read the region or create again.
void VORN_EXT_CALL vorn_ext_destroy() noexcept {
    ext_message("vorn_ext_destroy called\n");
    close_log_file();
}

// Asks the host to map the region that create settled. The host's answer
// changes nothing here.
vorn_ext_bool VORN_EXT_CALL vorn_ext_setup() noexcept {
    ext_message("vorn_ext_setup called\n");
    map_region();
    return 1;
}

// A target reset. The region's contents, its mapping and the options stay as
// they are: the block describes the simulator's run, not the target's.
vorn_ext_bool VORN_EXT_CALL vorn_ext_reset() noexcept {
    ext_message("vorn_ext_reset called\n");
    return 1;
}

// Allocates nothing: with tracing off this is the trace test and the copy.
void VORN_EXT_CALL vorn_ext_read_mem(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept {
    if (trace_enabled()) {
        traced_read(offset, buffer, size);
        return;
    }
    copy_read(offset, buffer, size);
}

// The target's data is not read: the region does not change.
void VORN_EXT_CALL vorn_ext_write_mem(uint32_t offset, const uint8_t *data,
                                      uint32_t size) noexcept {
    static_cast<void>(data);
    if (trace_enabled()) {
        ext_message("vorn_ext_write_mem(offset=0x%x,size=0x%x) called\n",
                    static_cast<unsigned>(offset), static_cast<unsigned>(size));
    }
}

}  // namespace siminfo
