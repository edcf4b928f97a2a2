// The two callbacks that belong to the instance's lifecycle alone.
#include "../instance.h"

namespace siminfo {

// A target reset. The region's contents, its mapping and the options stay as
// they are: the block describes the simulator's run, not the target's.
vorn_ext_bool VORN_EXT_CALL vorn_ext_reset() noexcept {
    ext_message("vorn_ext_reset called\n");
    return 1;
}

// The end of the run. The line goes out before the log file closes, so it is
// the last line the file receives. The block, the kept argument text and the
// debug flag stay: the host may still read the region or create again.
void VORN_EXT_CALL vorn_ext_destroy() noexcept {
    ext_message("vorn_ext_destroy called\n");
    close_log_file();
}

}  // namespace siminfo
