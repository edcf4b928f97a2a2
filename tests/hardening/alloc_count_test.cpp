// The read and write paths allocate nothing: this executable counts every
// allocation the process makes (the module's included) while the host reads
// and writes the region many times, and requires the count to stay 0.
//
// Counting: without a sanitizer the executable defines malloc, calloc,
// realloc, free and operator new/delete itself (forwarding to glibc's
// allocator), which the dynamic linker binds for every library, the loaded
// module too. Under AddressSanitizer or ThreadSanitizer, which own malloc,
// the sanitizer's allocation hook counts instead.
#include "test_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

namespace {

volatile bool g_counting = false;
volatile unsigned long g_allocations = 0;

void count_allocation() {
    if (g_counting) {
        g_allocations = g_allocations + 1;
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));
namespace {
void on_malloc(const volatile void *, size_t) {
    count_allocation();
}
void on_free(const volatile void *) {}
struct install_hooks {
    install_hooks() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }
} const hooks_at_load;
}  // namespace
#else
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);

void *malloc(size_t size) noexcept {
    count_allocation();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) noexcept {
    count_allocation();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size) noexcept {
    count_allocation();
    return __libc_realloc(pointer, size);
}
void free(void *pointer) noexcept {
    __libc_free(pointer);
}
}  // extern "C"

void *operator new(size_t size) {
    count_allocation();
    void *pointer = __libc_malloc(size != 0 ? size : 1);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}
void *operator new[](size_t size) {
    return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    count_allocation();
    return __libc_malloc(size != 0 ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void *pointer) noexcept {
    __libc_free(pointer);
}
void operator delete[](void *pointer) noexcept {
    __libc_free(pointer);
}
void operator delete(void *pointer, size_t) noexcept {
    __libc_free(pointer);
}
void operator delete[](void *pointer, size_t) noexcept {
    __libc_free(pointer);
}
#endif

using namespace siminfo_test;

namespace {

// A host whose message sink allocates nothing: it formats into a fixed
// buffer and counts the lines.
unsigned long g_lines = 0;
char g_last_line[128];

int VORN_EXT_CALL quiet_message(uint32_t, int32_t, const char *format, va_list args) {
    std::vsnprintf(g_last_line, sizeof g_last_line, format, args);
    ++g_lines;
    return 0;
}
int VORN_EXT_CALL quiet_map(uint32_t, uint64_t, uint64_t, uint32_t, uint32_t) {
    return 0;
}

struct scenario {
    const char *name;
    const char *args;  // "%s" stands for the log file's path
    bool bind_host;
    bool reverse;
    bool lines_to_host;
};

// Names the scenario in the test's output.
void PrintTo(const scenario &s, std::ostream *out) {
    *out << s.name;
}

class NoAllocation : public ::testing::TestWithParam<scenario> {};

TEST_P(NoAllocation, ReadsAndWritesAllocateNothing) {
    const scenario &s = GetParam();
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    vorn_ext_host services{};
    services.message = quiet_message;
    services.map_region = quiet_map;
    services.reverse_bytes = s.reverse ? 1 : 0;
    vorn_ext_desc *desc = module->bind(s.bind_host ? &services : nullptr, 1);

    // Trace lines that go to standard output are not wanted in the test's.
    const int null_fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd, 0);
    std::fflush(stdout);
    ASSERT_GE(dup2(null_fd, STDOUT_FILENO), 0);
    close(null_fd);

    const std::string log = temp_dir() + "/trace.log";
    char args[512];
    std::snprintf(args, sizeof args, s.args, log.c_str());

    // The counter sees the module's allocations: create allocates.
    g_allocations = 0;
    g_counting = true;
    const int32_t created = desc->create(args);
    g_counting = false;
    ASSERT_EQ(created, 1);
    ASSERT_GT(g_allocations, 0u) << "the allocation counter does not see the module's calls";
    ASSERT_EQ(desc->setup(), 1);

    uint8_t buffer[80];
    const uint8_t data[80] = {0x5A};
    // The stream buffers (log file, standard output) are allocated at their
    // first write, by the C library: one read and one write before counting.
    desc->read_mem(0, buffer, 4);
    desc->write_mem(0, data, 4);

    constexpr uint32_t accesses = 20000;
    const unsigned long lines_before = g_lines;
    g_allocations = 0;
    g_counting = true;
    for (uint32_t i = 0; i < accesses; ++i) {
        // Offsets inside the block, at its end, past it and wrapping past
        // 0xFFFFFFFF; sizes 0 to 79.
        const uint32_t offsets[] = {i % 0x1000, 0x4000u - (i % 64), 0x10000u + i, 0xFFFFFFF0u};
        const uint32_t offset = offsets[i % 4];
        const uint32_t size = (i * 7) % 80;
        desc->read_mem(offset, buffer, size);
        desc->write_mem(offset, data, size);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations, 0u);
    EXPECT_EQ(g_lines - lines_before, s.lines_to_host ? 2 * accesses : 0u);

    uint8_t first[4] = {};
    desc->read_mem(0, first, 4);
    if (s.reverse) {
        EXPECT_EQ(std::string(reinterpret_cast<char *>(first), 4), "TXE_");
    } else {
        EXPECT_EQ(std::string(reinterpret_cast<char *>(first), 4), "_EXT");
    }
    desc->destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Traces, NoAllocation,
    ::testing::Values(scenario{"silent", "size=0x4000", true, false, false},
                      scenario{"silent_reversed", "size=0x4000", true, true, false},
                      scenario{"debug_to_host", "size=0x4000,debug", true, false, true},
                      scenario{"debug_and_log_reversed", "log=%s,debug", true, true, true},
                      scenario{"debug_to_stdout", "debug,log=%s", false, false, false},
                      scenario{"log_only", "log=%s", true, false, false}),
    [](const ::testing::TestParamInfo<scenario> &info) { return std::string(info.param.name); });

}  // namespace
