// The read path decides with one flag whether a line is traced at all; these
// tests hold that flag to the log file and the debug switch as the options
// and destroy change them.
#include "test_host.h"

#include <gtest/gtest.h>

#include <string>

using namespace siminfo_test;

namespace {

class TraceSwitch : public module_test {};

const char read_line_0x10[] = "vorn_ext_read_mem(offset=0x10,size=0x4) called\n";
const char read_line_0x20[] = "vorn_ext_read_mem(offset=0x20,size=0x4) called\n";

}  // namespace

TEST_F(TraceSwitch, ReadLinesFollowTheLogFileAsItOpensFailsAndCloses) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(1));
    const std::string log = temp_dir() + "/trace.log";

    ASSERT_EQ(desc->create(("log=" + log).c_str()), 1);
    const std::vector<uint8_t> traced = read_bytes(desc, 0x10, 4);
    // A log= that cannot be opened leaves no log file: this line goes nowhere.
    ASSERT_EQ(desc->create(("log=" + temp_dir() + "/missing/dir/x.log").c_str()), 1);
    read_bytes(desc, 0x20, 4);
    desc->destroy();
    read_bytes(desc, 0x20, 4);

    EXPECT_EQ(read_file(log), read_line_0x10);
    EXPECT_TRUE(host.messages.empty());
    // The traced read copied what a silent one copies.
    EXPECT_EQ(traced, read_bytes(desc, 0x10, 4));
}

TEST_F(TraceSwitch, DebugSendsEveryLaterReadToTheHostAndStaysOn) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(9));
    ASSERT_EQ(desc->create(""), 1);
    read_bytes(desc, 0x10, 4);
    EXPECT_TRUE(host.messages.empty());

    ASSERT_EQ(desc->create("debug"), 1);
    read_bytes(desc, 0x10, 4);
    host.set_reverse_bytes(true);
    ASSERT_EQ(desc->create(""), 1);  // no debug token: debug stays on
    host.messages.clear();
    const std::vector<uint8_t> reversed = read_bytes(desc, 0x20, 4);

    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, read_line_0x20);
    EXPECT_EQ(host.messages[0].level, 100);
    EXPECT_EQ(host.messages[0].handle, 9u);
    // The traced path copies as the silent one does.
    host.set_reverse_bytes(false);
    const std::vector<uint8_t> expected = read_bytes(desc, 0x20, 4);
    EXPECT_EQ(reversed, std::vector<uint8_t>(expected.rbegin(), expected.rend()));
}
