// Trace output: one line per host call, to the log file and, with debug on,
// to the host's message sink (or standard output when no host is bound).
#include "../instance.h"

#include <cstdarg>

namespace siminfo {

// Text mode: created if missing, emptied if present. POSIX C libraries take
// the "t" as a no-op, since text and binary streams are one there.
constexpr const char log_file_mode[] = "wt";

void ext_message(const char *format, ...) noexcept {
    // Every target access traces, so the silent case must cost nothing more
    // than this test: no va_list, no formatting.
    if (!trace_enabled()) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    if (g_instance.log_file != nullptr) {
        // The list may be needed again for the debug destination below.
        std::va_list copy;
        va_copy(copy, args);
        std::vfprintf(g_instance.log_file, format, copy);
        va_end(copy);
    }
    if (g_instance.debug_enabled) {
        const vorn_ext_desc &desc = g_instance.desc;
        if (desc.host != nullptr) {
            if (desc.host->message != nullptr) {
                desc.host->message(desc.host_handle, VORN_EXT_MESSAGE_LEVEL, format, args);
            }
        } else {
            std::vfprintf(stdout, format, args);
        }
    }
    va_end(args);
}

void enable_debug() noexcept {
    g_instance.debug_enabled = true;
}

void close_log_file() noexcept {
    if (g_instance.log_file != nullptr) {
        std::fclose(g_instance.log_file);
        g_instance.log_file = nullptr;
    }
}

void open_log_file(const char *path) noexcept {
    // A later log= replaces the earlier file: close it now so that its text
    // is complete on disk and the stream is not lost.
    close_log_file();
    if (path[0] != '\0') {
        g_instance.log_file = std::fopen(path, log_file_mode);
    }
}

}  // namespace siminfo
