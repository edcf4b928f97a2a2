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
        saved_[i] = std::signal(watched[i], record_signal);
        if (saved_[i] == SIG_IGN) {
            std::signal(watched[i], SIG_IGN);  // ignored by whoever started us: it stays so
        }
    }
}

interrupt_watch::~interrupt_watch() {
    for (int i = 0; i < watched_count; ++i) {
        std::signal(watched[i], saved_[i]);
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
