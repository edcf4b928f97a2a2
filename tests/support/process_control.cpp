/*
 * Each class here changes one process-wide setting in its constructor, keeps the old value in its
 * members and puts it back in its destructor. The environment is swapped by apply(), which
 * rewrite() calls again on Windows. Standard output is redirected at descriptor level, and
 * finish() undoes that before it reads the file. Limits are worked out from what the process uses
 * at that moment, so anything opened or mapped later counts against them. Objects of the same
 * class should go in the reverse order of their creation, since each restores the state it found.
 */
#include "process_control.h"

#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <cwchar>
#else
#include <unistd.h>
extern "C" char **environ;
#endif
#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace siminfo_test {

#if defined(_WIN32)
namespace {

// The process's environment block as wide text, entries and final NUL.
std::wstring current_block() {
    std::wstring block;
    wchar_t *strings = GetEnvironmentStringsW();
    if (strings == nullptr) {
        return L"\0";
    }
    // Steps from entry to entry until one is empty. For "A=1\0B=2\0\0" `end` stops at offset 8, so
    // 9 characters are copied, the final NUL included.
    const wchar_t *end = strings;
    while (*end != L'\0') {
        end += std::wcslen(end) + 1;
    }
    block.assign(strings, static_cast<size_t>(end - strings) + 1);
    FreeEnvironmentStringsW(strings);
    return block;
}

}  // namespace

scoped_environment::scoped_environment(std::vector<std::string> entries)
    : entries_(std::move(entries)), saved_(current_block()) {
    apply();
}

void scoped_environment::apply() {
    std::wstring block;
    for (const std::string &entry : entries_) {
        // SetEnvironmentStringsW takes NAME=value entries only: an empty one
        // would end the block, and it refuses one without an "=" or one that
        // begins with "=" (a child process started with such entries has
        // them: see Platform.RegionHoldsTheProcessOwnIdAndEnvironment).
        if (entry.empty() || entry[0] == '=' || entry.find('=') == std::string::npos) {
            continue;
        }
        // The first call only measures. As the length is passed explicitly, the result has no NUL,
        // and one is appended after each entry below.
        const int length = MultiByteToWideChar(CP_ACP, 0, entry.data(),
                                               static_cast<int>(entry.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_ACP, 0, entry.data(), static_cast<int>(entry.size()), wide.data(),
                            length);
        block += wide;
        block += L'\0';
    }
    block += L'\0';
    ASSERT_TRUE(SetEnvironmentStringsW(block.data()))
        << "SetEnvironmentStringsW failed: error " << GetLastError();
}

scoped_environment::~scoped_environment() {
    SetEnvironmentStringsW(saved_.data());
}
#else
// Only the pointer to the old array is saved, not its strings, and it must be read before apply()
// replaces it.
scoped_environment::scoped_environment(std::vector<std::string> entries)
    : entries_(std::move(entries)), saved_(environ) {
    apply();
}

// The array points into the strings of entries_ themselves, so it stays valid only while none of
// them is resized or moved. The null pointer marks the end for readers of environ.
void scoped_environment::apply() {
    pointers_.clear();
    for (std::string &entry : entries_) {
        pointers_.push_back(entry.data());
    }
    pointers_.push_back(nullptr);
    environ = pointers_.data();
}

scoped_environment::~scoped_environment() {
    environ = saved_;
}
#endif

// The equal length keeps each string's buffer where it is, so pointers handed out by apply() stay
// good. On Windows the system holds its own copy of the block, which therefore has to be set
// again.
void scoped_environment::rewrite(size_t index, const std::string &text) {
    ASSERT_LT(index, entries_.size());
    ASSERT_EQ(text.size(), entries_[index].size()) << "rewrite keeps the entry's length";
    text.copy(entries_[index].data(), text.size());
#if defined(_WIN32)
    apply();
#endif
}

stdout_capture::stdout_capture() : path_(temp_dir() + "/stdout.txt"), saved_fd_(-1) {
    // Text still buffered from before the capture has to reach the old destination, or it would
    // end up in the file.
    std::fflush(stdout);
    std::FILE *file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot create " << path_ << " to capture standard output";
        return;
    }
#if defined(_WIN32)
    saved_fd_ = _dup(_fileno(stdout));
    _dup2(_fileno(file), _fileno(stdout));
#else
    saved_fd_ = dup(fileno(stdout));
    dup2(fileno(file), fileno(stdout));
#endif
    // Descriptor 1 is now a duplicate that keeps the file open, so the stream used to create it
    // can go.
    std::fclose(file);
}

stdout_capture::~stdout_capture() {
    finish();
}

// A negative saved_fd_ means there is nothing to restore: the file could not be created or
// finish() has already run. That is why the destructor can call it again, but a second call
// returns an empty string.
std::string stdout_capture::finish() {
    if (saved_fd_ < 0) {
        return "";
    }
    // Flushed while descriptor 1 still leads to the file; later, the buffered tail would go to the
    // real output.
    std::fflush(stdout);
#if defined(_WIN32)
    _dup2(saved_fd_, _fileno(stdout));
    _close(saved_fd_);
#else
    dup2(saved_fd_, fileno(stdout));
    close(saved_fd_);
#endif
    saved_fd_ = -1;
    return read_file(path_);
}

#if defined(__linux__)
namespace {

uint64_t mapped_bytes_now() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the value in kB after the label's 7 characters: "VmSize: 2048 kB"
        // yields 2048 * 1024 = 2097152 bytes.
        if (line.rfind("VmSize:", 0) == 0) {
            std::istringstream fields(line.substr(7));
            uint64_t kib = 0;
            fields >> kib;
            return kib * 1024;
        }
    }
    ADD_FAILURE() << "no VmSize line in /proc/self/status";
    return 0;
}

int lowest_free_descriptor() {
    // dup() picks the lowest free number, so duplicating and closing at once finds it without
    // keeping it.
    const int fd = dup(0);
    if (fd >= 0) {
        close(fd);
    }
    return fd;
}

}  // namespace

scoped_limit::scoped_limit(kind what, uint64_t extra)
    : resource_(what == kind::address_space ? RLIMIT_AS : RLIMIT_NOFILE),
      saved_cur_(0),
      saved_max_(0),
      active_(false) {
    rlimit old{};
    if (getrlimit(resource_, &old) != 0) {
        ADD_FAILURE() << "getrlimit failed";
        return;
    }
    saved_cur_ = old.rlim_cur;
    saved_max_ = old.rlim_max;
    const uint64_t base = what == kind::address_space
                              ? mapped_bytes_now()
                              : static_cast<uint64_t>(lowest_free_descriptor());
    rlimit limit = old;
    // RLIMIT_NOFILE is one more than the highest descriptor number allowed. With 5 as the lowest
    // free one and `extra` 2 the limit is 7, which leaves 5 and 6 usable.
    limit.rlim_cur = static_cast<rlim_t>(base + extra);
    // A soft limit above the hard one would be refused. The hard limit itself is left as it was,
    // so lift() can raise the soft limit again without privileges.
    if (old.rlim_max != RLIM_INFINITY && limit.rlim_cur > old.rlim_max) {
        limit.rlim_cur = old.rlim_max;
    }
    active_ = setrlimit(resource_, &limit) == 0;
    EXPECT_TRUE(active_) << "setrlimit failed";
}

void scoped_limit::lift() {
    if (active_) {
        rlimit old{};
        old.rlim_cur = static_cast<rlim_t>(saved_cur_);
        old.rlim_max = static_cast<rlim_t>(saved_max_);
        setrlimit(resource_, &old);
        active_ = false;
    }
}

scoped_limit::~scoped_limit() {
    lift();
}

bool scoped_limit::supported() {
    return true;
}
#else
scoped_limit::scoped_limit(kind, uint64_t)
    : resource_(0), saved_cur_(0), saved_max_(0), active_(false) {}
scoped_limit::~scoped_limit() = default;
void scoped_limit::lift() {}
bool scoped_limit::supported() {
    return false;
}
#endif

}  // namespace siminfo_test
