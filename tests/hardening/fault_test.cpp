// A log file that accepts no byte: the extension must go on tracing to the
// debug destination and never crash or hang. (Memory that runs out while
// create allocates is tested with the lifecycle, in tests/lifecycle_test.cpp.)
#include "test_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace siminfo_test;

class Fault : public module_test {};

// Every write to /dev/full fails (ENOSPC). Far more lines than a stdio
// buffer holds are traced, so the stream's writes fail again and again; the
// host still gets every line, reads still return the block, and destroy's
// close, which fails too, leaves later lines going to the host.
TEST_F(Fault, UnwritableLogFileDoesNotStopTracing) {
    alarm(60);  // a stall fails the test instead of hanging it
    ASSERT_NO_FATAL_FAILURE(load_and_bind(5));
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
