// Faults the host's process can throw at the extension: memory that runs out
// while create allocates the block or copies the argument text, and a log
// file that accepts no byte. The extension must report what it reports
// (create's 0), stay usable, and never crash or hang.
//
// Memory is made to run out by lowering the process's address-space limit
// (RLIMIT_AS) just above what it uses, for the duration of one call.
#include "test_host.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer an allocation that cannot be served must come back
// null, as it does without it, instead of stopping the process.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

using namespace siminfo_test;

namespace {

uint64_t address_space_in_use() {
    unsigned long long pages = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (std::fscanf(statm, "%llu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// While it lives, the process may map at most `headroom` more bytes.
class address_space_limit {
  public:
    explicit address_space_limit(uint64_t headroom) {
        getrlimit(RLIMIT_AS, &saved_);
        const uint64_t in_use = address_space_in_use();
        EXPECT_NE(in_use, 0u) << "cannot read /proc/self/statm";
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(in_use + headroom);
        EXPECT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    }
    ~address_space_limit() { setrlimit(RLIMIT_AS, &saved_); }
    address_space_limit(const address_space_limit &) = delete;
    address_space_limit &operator=(const address_space_limit &) = delete;

  private:
    rlimit saved_{};
};

constexpr uint64_t mib = 1u << 20;

std::vector<uint8_t> zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

}  // namespace

// create answers 0, the earlier block is gone (reads are zeros, not stale
// entries), every other callback goes on working, and a later create with a
// size that fits builds the block again.
TEST(Fault, BlockAllocationFailureLeavesTheExtensionUsable) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    vorn_ext_desc *desc = module->bind(host.services(), 3);
    ASSERT_EQ(desc->create("size=0x100"), 1);
    ASSERT_NE(read_bytes(desc, 0, 8), zeros(8));

    {
        address_space_limit limit(64 * mib);
        EXPECT_EQ(desc->create("size=0xFFFFFFFF,debug"), 0);
    }
    EXPECT_EQ(desc->setup(), 1);
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].size, 0xFFFFFFFFu);
    EXPECT_EQ(read_bytes(desc, 0, 16), zeros(16));
    EXPECT_EQ(read_bytes(desc, 0xFFFFFFF0u, 16), zeros(16));
    const uint8_t data[4] = {1, 2, 3, 4};
    desc->write_mem(0, data, sizeof data);
    EXPECT_EQ(desc->reset(), 1);
    desc->destroy();
    // The options of the failed call did apply: debug is on.
    ASSERT_EQ(host.messages.size(), 6u);
    EXPECT_EQ(host.messages[5].text, "vorn_ext_destroy called\n");

    ASSERT_EQ(desc->create("size=0x40"), 1);
    const auto entries = read_entries(desc, 0x40);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "_EXTARGS=size=0x40");
}

// The argument text is copied twice (the kept copy and the one cut into
// tokens). If either copy cannot be made, create answers 0, applies none of
// the options and keeps the earlier argument text (the asan preset shows a
// copy released twice or leaked);
// the next create works with what was kept.
TEST(Fault, ArgumentCopyFailureKeepsTheEarlierText) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    vorn_ext_desc *desc = module->bind(host.services(), 3);
    ASSERT_EQ(desc->create("size=0x80,first"), 1);

    // 200 MiB of argument text: with 100 MiB of headroom the first copy
    // fails, with 300 MiB the first succeeds and the second fails.
    std::string huge = "debug,size=0x20,";
    huge.append(200 * mib, 'x');
    for (const uint64_t headroom : {100 * mib, 300 * mib}) {
        SCOPED_TRACE("headroom " + std::to_string(headroom / mib) + " MiB");
        int32_t result = -1;
        {
            address_space_limit limit(headroom);
            result = desc->create(huge.c_str());
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read_bytes(desc, 0, 16), zeros(16));
        EXPECT_EQ(desc->reset(), 1);
        EXPECT_TRUE(host.messages.empty()) << "debug was switched on by a failed create";
    }

    ASSERT_EQ(desc->create(nullptr), 1);
    const auto entries = read_entries(desc, 0x4000);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "_EXTARGS=size=0x80,first");
}

// Every write to /dev/full fails (ENOSPC). Far more lines than a stdio
// buffer holds are traced, so the stream's writes fail again and again; the
// host still gets every line, reads still return the block, and destroy's
// close, which fails too, leaves later lines going to the host.
TEST(Fault, UnwritableLogFileDoesNotStopTracing) {
    alarm(60);  // a stall fails the test instead of hanging it
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    vorn_ext_desc *desc = module->bind(host.services(), 5);
    ASSERT_EQ(desc->create("log=/dev/full,debug,size=0x100"), 1);

    constexpr uint32_t reads = 20000;
    const std::vector<uint8_t> first = read_bytes(desc, 0, 8);
    for (uint32_t i = 1; i < reads; ++i) {
        ASSERT_EQ(read_bytes(desc, 0, 8), first);
    }
    ASSERT_EQ(host.messages.size(), reads);
    EXPECT_EQ(host.messages.back().text, "vorn_ext_read_mem(offset=0x0,size=0x8) called\n");

    desc->destroy();
    EXPECT_EQ(desc->reset(), 1);
    ASSERT_EQ(host.messages.size(), reads + 2);
    EXPECT_EQ(host.messages[reads].text, "vorn_ext_destroy called\n");
    EXPECT_EQ(host.messages[reads + 1].text, "vorn_ext_reset called\n");

    // A log file that works, after the one that did not, gets its lines.
    const std::string path = temp_dir() + "/after-full.log";
    ASSERT_EQ(desc->create(("log=/dev/full,log=" + path).c_str()), 1);
    EXPECT_EQ(desc->reset(), 1);
    desc->destroy();
    EXPECT_EQ(read_file(path), "vorn_ext_reset called\nvorn_ext_destroy called\n");
    alarm(0);
}
