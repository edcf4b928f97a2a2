// Process-wide conditions that some tests set up around the module: the
// environment it captures when it is loaded, where standard output goes,
// and (on Linux) how much memory and how many files the process may use.
#ifndef SIMINFO_PROCESS_CONTROL_H
#define SIMINFO_PROCESS_CONTROL_H

#include <cstdint>
#include <string>
#include <vector>

namespace siminfo_test {

// Makes `entries` (NAME=value strings, any text at all, in this order) the
// whole environment of the process until the object goes: `environ` on
// POSIX systems, the process's environment block on Windows, where only
// NAME=value entries can be set: an empty string, an entry without "=" and
// one that begins with "=" are left out there.
// The module takes its copy when it is loaded, so load it while one of these
// is alive and let it go right after: the process gets its own environment
// back.
class scoped_environment {
  public:
    explicit scoped_environment(std::vector<std::string> entries);
    ~scoped_environment();
    scoped_environment(const scoped_environment &) = delete;
    scoped_environment &operator=(const scoped_environment &) = delete;

    // Overwrites entry `index` with `text` of the same length, as a host
    // that edits its environment strings would: in place on POSIX systems,
    // through the environment block on Windows.
    void rewrite(size_t index, const std::string &text);

  private:
    void apply();

    std::vector<std::string> entries_;
#if defined(_WIN32)
    std::wstring saved_;  // the block as it was, entries and final NUL
#else
    std::vector<char *> pointers_;
    char **saved_;
#endif
};

// Sends everything written to standard output (the C stream and file
// descriptor 1) to a file until finish(), which puts standard output back
// and returns what was written, with Windows' text-mode "\r\n" read as "\n".
class stdout_capture {
  public:
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture &) = delete;
    stdout_capture &operator=(const stdout_capture &) = delete;

    std::string finish();

  private:
    std::string path_;
    int saved_fd_;
};

// Limits the process's address space (RLIMIT_AS) to `extra_bytes` beyond
// what it maps now, or its open files (RLIMIT_NOFILE) to `extra_files`
// beyond the lowest free descriptor, until the object goes. Linux only:
// supported() is false elsewhere and the limits do nothing.
class scoped_limit {
  public:
    enum class kind { address_space, open_files };
    scoped_limit(kind what, uint64_t extra);
    ~scoped_limit();
    scoped_limit(const scoped_limit &) = delete;
    scoped_limit &operator=(const scoped_limit &) = delete;

    static bool supported();
    bool active() const { return active_; }
    void lift();

  private:
    int resource_;
    uint64_t saved_cur_;
    uint64_t saved_max_;
    bool active_;
};

}  // namespace siminfo_test

#endif  // SIMINFO_PROCESS_CONTROL_H
