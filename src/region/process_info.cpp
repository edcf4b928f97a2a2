// What the block tells about the simulator process: its id, asked at every
// build, and its environment, captured once when the module is loaded so
// that the host's later changes to its own environment are not seen.
#include "../instance.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
// Not every C library declares it (POSIX leaves that to the program).
extern "C" char **environ;  // NOLINT(readability-redundant-declaration)
#endif

namespace siminfo {
namespace {

char **process_environment() {
#if defined(_WIN32)
    // The C runtime's narrow (ANSI) copy. A runtime whose program started
    // from the wide entry point may not have made it yet; asking for any
    // variable makes it do so.
    if (_environ == nullptr) {
        static_cast<void>(std::getenv("PATH"));
    }
    return _environ;
#else
    return environ;
#endif
}

// Entries beginning with "=" (Windows keeps per-drive directories that way)
// are not variables and are left out. So is an empty string, which a
// process can be started with: placed in the block it would read as the
// list's end and hide every entry after it from the target.
bool is_variable(const char *entry) {
    return entry[0] != '=' && entry[0] != '\0';
}

// Copies the environment into one allocation. If that fails the module runs
// with an empty environment list rather than failing to load.
void capture_environment() {
    char **env = process_environment();
    if (env == nullptr) {
        return;
    }
    size_t bytes = 0;
    size_t count = 0;
    size_t shortest = SIZE_MAX;
    for (char **entry = env; *entry != nullptr; ++entry) {
        if (is_variable(*entry)) {
            const size_t length = std::strlen(*entry);
            bytes += length + 1;
            ++count;
            shortest = length < shortest ? length : shortest;
        }
    }
    auto *text = static_cast<char *>(std::malloc(bytes != 0 ? bytes : 1));
    if (text == nullptr) {
        return;
    }
    char *out = text;
    for (char **entry = env; *entry != nullptr; ++entry) {
        if (is_variable(*entry)) {
            const size_t length = std::strlen(*entry) + 1;
            std::memcpy(out, *entry, length);
            out += length;
        }
    }
    g_instance.env = {text, bytes, count, shortest};
}

// Runs when the module is loaded and releases the copy when it is unloaded.
struct environment_capture {
    environment_capture() { capture_environment(); }
    ~environment_capture() {
        std::free(g_instance.env.text);
        g_instance.env = {};
    }
    environment_capture(const environment_capture &) = delete;
    environment_capture &operator=(const environment_capture &) = delete;
};

const environment_capture capture_at_load;

}  // namespace

uint32_t current_process_id() noexcept {
#if defined(_WIN32)
    return static_cast<uint32_t>(GetCurrentProcessId());
#else
    return static_cast<uint32_t>(getpid());
#endif
}

}  // namespace siminfo
