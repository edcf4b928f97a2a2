// What the block tells about the simulator process: its id, asked at every
// build, and its environment as it stands when the module is loaded, taken
// once then, so that the host's later changes to it are not seen.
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

// Entries beginning with "=" (Windows keeps per-drive directories that way)
// are not variables and are left out. So is an empty string, which a
// process can be started with: placed in the block it would read as the
// list's end and hide every entry after it from the target.
bool is_variable(const char *entry) {
    return entry[0] != '=' && entry[0] != '\0';
}

// Copies the entries that `walk(each)` hands to `each`, one by one, into one
// allocation laid out as the block is. `walk` goes over one snapshot of the
// environment and is called twice, to measure and to copy; the copy never
// goes past what was measured. If the allocation fails the module runs with
// an empty environment list rather than failing to load.
template <typename Walk>
void capture(Walk walk) {
    size_t bytes = 0;
    size_t count = 0;
    size_t shortest = SIZE_MAX;
    walk([&](const char *entry) {
        if (is_variable(entry)) {
            const size_t length = std::strlen(entry);
            bytes += length + 1;
            ++count;
            shortest = length < shortest ? length : shortest;
        }
    });
    auto *text = static_cast<char *>(std::malloc(bytes != 0 ? bytes : 1));
    if (text == nullptr) {
        return;
    }
    size_t used = 0;
    walk([&](const char *entry) {
        const size_t length = std::strlen(entry) + 1;
        if (is_variable(entry) && length <= bytes - used) {
            std::memcpy(text + used, entry, length);
            used += length;
        }
    });
    g_instance.env = {text, used, count, shortest};
}

void capture_environment() {
#if defined(_WIN32)
    // The process's own environment block, in its ANSI form: the one that
    // SetEnvironmentVariable changes and that a C runtime copies when it
    // starts. A runtime's _environ is only such a copy, which neither the
    // system's calls nor another runtime's _putenv reach, so a host that
    // prepares variables and then loads the module would not see them in the
    // region. GetEnvironmentStringsA makes a fresh ANSI copy at each call.
    char *block = GetEnvironmentStringsA();
    if (block == nullptr) {
        return;
    }
    capture([block](auto &&each) {
        for (const char *entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
            each(entry);
        }
    });
    FreeEnvironmentStringsA(block);
#else
    char **const env = environ;
    capture([env](auto &&each) {
        for (char **entry = env; entry != nullptr && *entry != nullptr; ++entry) {
            each(*entry);
        }
    });
#endif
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
