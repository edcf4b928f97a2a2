#include "interrupt.h"

#include <csignal>
#include <cstdlib>

namespace siminfo_tool {
namespace {

// The one piece of state the tool keeps at file scope: a signal handler can
// safely do nothing but set a flag of this type.
volatile std::sig_atomic_t g_caught = 0;

void record_signal(int signal) {
    g_caught = signal;
}

#if defined(SIGHUP)
constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int watched[] = {SIGINT, SIGTERM};  // Windows has no SIGHUP
#endif
constexpr int watched_count = sizeof watched / sizeof watched[0];

}  // namespace

interrupt_watch::interrupt_watch() {
    static_assert(sizeof saved_ / sizeof saved_[0] >= watched_count, "a slot for each signal");
    g_caught = 0;
    for (int i = 0; i < watched_count; ++i) {
#if defined(_WIN32)
        saved_[i] = std::signal(watched[i], record_signal);
        if (saved_[i] == SIG_IGN) {
            std::signal(watched[i], SIG_IGN);  // ignored by whoever started us: it stays so
        }
#else
        // Without SA_RESTART: a call that waits (opening a pipe that has no
        // reader yet, writing to a full one) returns with EINTR when the
        // signal comes, so that the tool can act on it rather than wait on.
        struct sigaction catching {};
        catching.sa_handler = record_signal;
        sigemptyset(&catching.sa_mask);
        catching.sa_flags = 0;
        sigaction(watched[i], nullptr, &saved_[i]);
        if (saved_[i].sa_handler != SIG_IGN) {  // ignored by whoever started us: it stays so
            sigaction(watched[i], &catching, nullptr);
        }
#endif
    }
}

interrupt_watch::~interrupt_watch() {
    for (int i = 0; i < watched_count; ++i) {
#if defined(_WIN32)
        std::signal(watched[i], saved_[i]);
#else
        sigaction(watched[i], &saved_[i], nullptr);
#endif
    }
}

int interrupt_watch::caught() {
    return g_caught;
}

void interrupt_watch::end_as(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);  // the signal was held back after all
}

}  // namespace siminfo_tool
