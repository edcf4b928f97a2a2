// Interruptions while a tool writes a file or waits for a child: SIGINT, SIGTERM and SIGHUP
// are caught, not acted on at once, so that the tool can remove the file it
// was writing and then end as the signal would have ended it.
#ifndef SIMINFO_TOOLS_INTERRUPT_H
#define SIMINFO_TOOLS_INTERRUPT_H

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace siminfo_tool {

// While one of these lives, the signals above are caught and recorded, and
// a call that waits for a pipe returns when one comes (EINTR); the
// destructor puts the earlier handlers back. Only one may live at a time.
class interrupt_watch {
  public:
    interrupt_watch();
    ~interrupt_watch();
    interrupt_watch(const interrupt_watch &) = delete;
    interrupt_watch &operator=(const interrupt_watch &) = delete;

    // The signal caught since the watch began, or 0.
    static int caught();

    // Ends the process as signal `signal` does when nobody catches it.
    [[noreturn]] static void end_as(int signal);

  private:
#if defined(_WIN32)
    using handler = void (*)(int);
    handler saved_[3] = {};  // what each watched signal had before
#else
    struct sigaction saved_[3] = {};
#endif
};

}  // namespace siminfo_tool

#endif  // SIMINFO_TOOLS_INTERRUPT_H
