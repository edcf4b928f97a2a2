// Binding and the life of the one instance: the version, rebinding, reset,
// and what create does with memory and files however often it is called.
#include "block_image.h"
#include "process_control.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace siminfo_test;

namespace {

class Lifecycle : public module_test {};

// A second services record, told apart from the recording host's.
std::vector<message_call> g_other_messages;
std::vector<map_call> g_other_maps;

int VORN_EXT_CALL other_message(uint32_t handle, int32_t level, const char *format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_other_messages.push_back({handle, level, text});
    return 0;
}

int VORN_EXT_CALL other_map_region(uint32_t handle, uint64_t base, uint64_t size, uint32_t flags,
                                   uint32_t reserved) {
    g_other_maps.push_back({handle, base, size, flags, reserved});
    return 0;
}

TEST_F(Lifecycle, VersionIsOneBeforeAndAfterBinding) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->version(), 1);
    recording_host host;
    module->bind(host.services(), 1);
    EXPECT_EQ(module->version(), 1);
    EXPECT_TRUE(host.messages.empty()) << "binding and the version trace nothing";
}

// vorn_ext_init fills the descriptor and hands back the same one at every
// call; host calls carry the record and handle of the latest bind.
TEST_F(Lifecycle, InitRebindsTheSameDescriptor) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(0x11));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->host, host.services());
    EXPECT_EQ(desc->host_handle, 0x11u);
    EXPECT_EQ(desc->reserved, 0u);
    const void *slots[] = {reinterpret_cast<const void *>(desc->create),
                           reinterpret_cast<const void *>(desc->destroy),
                           reinterpret_cast<const void *>(desc->setup),
                           reinterpret_cast<const void *>(desc->reset),
                           reinterpret_cast<const void *>(desc->read_mem),
                           reinterpret_cast<const void *>(desc->write_mem)};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(slots[i], slots[j]) << "slots " << j << " and " << i;
        }
    }

    ASSERT_EQ(desc->create("debug,size=0x40"), 1);
    desc->reset();
    EXPECT_EQ(module->bind(host.services(), 0x22), desc);
    EXPECT_EQ(desc->host_handle, 0x22u);
    desc->reset();
    desc->setup();
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(host.messages[0].handle, 0x11u);
    EXPECT_EQ(host.messages[1].handle, 0x22u);
    EXPECT_EQ(host.messages[2].handle, 0x22u);
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].handle, 0x22u);

    // Another services record: from now on only it is called.
    vorn_ext_host other{};
    other.message = other_message;
    other.map_region = other_map_region;
    EXPECT_EQ(module->bind(&other, 0x33), desc);
    EXPECT_EQ(desc->host, &other);
    desc->setup();
    EXPECT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(host.maps.size(), 1u);
    ASSERT_EQ(g_other_messages.size(), 1u);
    EXPECT_EQ(g_other_messages[0].handle, 0x33u);
    EXPECT_EQ(g_other_messages[0].text, "vorn_ext_setup called\n");
    ASSERT_EQ(g_other_maps.size(), 1u);
    EXPECT_EQ(g_other_maps[0].handle, 0x33u);
    EXPECT_EQ(g_other_maps[0].size, 0x40u);

    // No record at all: the debug lines go to standard output.
    EXPECT_EQ(module->bind(nullptr, 0x44), desc);
    stdout_capture capture;
    desc->reset();
    EXPECT_EQ(capture.finish(), "vorn_ext_reset called\n");
    EXPECT_EQ(g_other_messages.size(), 1u);
}

// A target reset leaves a trace line and answers true, and nothing else:
// what the region holds, where it lies and how big it is are untouched.
TEST_F(Lifecycle, ResetChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(5));
    ASSERT_EQ(desc->create("size=0x80,base=0x2000,debug"), 1);
    desc->setup();
    const std::string before = read_image(desc, 0, 0x80);
    host.messages.clear();

    EXPECT_NE(desc->reset(), 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "vorn_ext_reset called\n");
    EXPECT_EQ(host.maps.size(), 1u) << "reset maps nothing";
    EXPECT_EQ(read_image(desc, 0, 0x80), before);
    desc->setup();
    ASSERT_EQ(host.maps.size(), 2u);
    EXPECT_EQ(host.maps[1].base, 0x2000u);
    EXPECT_EQ(host.maps[1].size, 0x80u);
}

// The order is not fixed beyond binding first: setup before any create maps
// the default region, which reads as zeros, and create after destroy starts
// a new run, with its own region and its own log file.
TEST_F(Lifecycle, SetupBeforeCreateAndCreateAfterDestroy) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(8));
    EXPECT_NE(desc->setup(), 0);
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].base, 0xF0000000u);
    EXPECT_EQ(host.maps[0].size, 0x4000u);
    EXPECT_EQ(read_image(desc, 0, 0x4000), std::string(0x4000, '\0'));

    const std::string first_log = temp_dir() + "/first_run.log";
    const std::string second_log = temp_dir() + "/second_run.log";
    ASSERT_EQ(desc->create(("size=0x40,log=" + first_log).c_str()), 1);
    desc->destroy();
    ASSERT_EQ(desc->create(("size=0x80,base=0x2000,log=" + second_log).c_str()), 1);
    desc->setup();
    ASSERT_EQ(host.maps.size(), 2u);
    EXPECT_EQ(host.maps[1].base, 0x2000u);
    EXPECT_EQ(host.maps[1].size, 0x80u);
    const std::string args_entry = "_EXTARGS=size=0x80,base=0x2000,log=" + second_log;
    EXPECT_EQ(read_image(desc, 0, 0x80).substr(0, args_entry.size() + 1),
              args_entry + std::string(1, '\0'));
    desc->destroy();
    EXPECT_EQ(read_file(first_log), "vorn_ext_destroy called\n");
    EXPECT_EQ(read_file(second_log),
              "vorn_ext_setup called\n"
              "vorn_ext_read_mem(offset=0x0,size=0x80) called\n"
              "vorn_ext_destroy called\n");
}

#define SKIP_WITHOUT_LIMITS()                                                      \
    if (!scoped_limit::supported()) {                                              \
        GTEST_SKIP() << "limits on memory and open files are set through Linux's " \
                        "setrlimit; this platform has none";                       \
    }

// Each create replaces the block, the kept argument text and (with log=)
// the log stream. Under a memory limit far below what 300 unreleased
// blocks and argument copies would take, and a limit of a few open files,
// every create still succeeds and every log file gets its line.
TEST_F(Lifecycle, RepeatedCreateReleasesWhatItReplaces) {
    SKIP_WITHOUT_LIMITS();
    ASSERT_NO_FATAL_FAILURE(load_and_bind(6));
    const std::string padding(512 * 1024, 'p');
    const int rounds = 300;  // 300 x (1 MiB block + 2 x 512 KiB text) if nothing were freed
    std::vector<int> results;
    {
        scoped_limit memory(scoped_limit::kind::address_space, 64u << 20);
        scoped_limit files(scoped_limit::kind::open_files, 4);
        ASSERT_TRUE(memory.active() && files.active());
        for (int i = 0; i < rounds; ++i) {
            const std::string args = "size=0x100000,log=" + temp_dir() + "/round" +
                                     std::to_string(i % 10) + ".log,x=" + padding;
            results.push_back(desc->create(args.c_str()));
            desc->reset();
        }
    }
    EXPECT_EQ(results, std::vector<int>(rounds, 1));
    desc->destroy();
    EXPECT_EQ(read_file(temp_dir() + "/round9.log"),
              "vorn_ext_reset called\nvorn_ext_destroy called\n");
    const std::vector<std::string> entries = read_entries(desc, 0x100000);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].size(), 255u);
}

// create under a memory limit that its allocations cannot meet: the
// result is 0, reads return zeros, and the instance stays usable. When the
// copies of the argument text fail, nothing of that text is applied and the
// argument text kept before stays; when the block fails, the options were
// applied and the text is kept.
struct failure_case {
    const char *name;
    const char *args_head;  // the huge argument text starts with this
    size_t args_bytes;      // how long it is
    double headroom;        // memory allowed beyond what is mapped, in args_bytes
    bool options_applied;   // debug, size and the text from the failed call
};

void PrintTo(const failure_case &c, std::ostream *out) {
    *out << c.name;
}

class CreateFailure : public module_param_test<failure_case> {};

TEST_P(CreateFailure, ReturnsZeroAndKeepsTheInstanceUsable) {
    const failure_case &c = GetParam();
    // A 4 GiB block cannot be had with 4-byte pointers, limit or not.
    if (!(c.options_applied && sizeof(void *) == 4)) {
        SKIP_WITHOUT_LIMITS();
    }
    ASSERT_NO_FATAL_FAILURE(load_and_bind(7));
    ASSERT_EQ(desc->create("size=0x40,x=1"), 1);

    std::string args = c.args_head;
    args.resize(c.args_bytes, 'y');
    int32_t result = -1;
    {
        scoped_limit memory(scoped_limit::kind::address_space,
                            static_cast<uint64_t>(c.headroom * static_cast<double>(c.args_bytes)));
        ASSERT_TRUE(memory.active() || !scoped_limit::supported());
        result = desc->create(args.c_str());
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_image(desc, 0, 0x40), std::string(0x40, '\0')) << "no stale block";

    desc->setup();
    ASSERT_EQ(host.maps.size(), 1u);
    desc->reset();
    EXPECT_EQ(host.messages.empty(), !c.options_applied) << "debug from the failed text";

    ASSERT_EQ(desc->create(nullptr), 1);
    const std::vector<std::string> entries = read_entries(desc, 0x4000);
    ASSERT_FALSE(entries.empty());
    const std::string kept = c.options_applied ? "_EXTARGS=" + args.substr(0, 246)
                                               : std::string("_EXTARGS=size=0x40,x=1");
    EXPECT_EQ(entries[0], kept);
    EXPECT_EQ(entries[1], simpid_entry());
}

const failure_case failure_cases[] = {
    // 64 MiB of text: room for neither copy, then for the first only.
    {"FirstArgumentCopy", "debug,size=0x40,", 64u << 20, 0.5, false},
    {"SecondArgumentCopy", "debug,size=0x40,", 64u << 20, 1.5, false},
    // A 4 GiB block under a 256 MiB limit.
    {"Block", "debug,size=0xFFFFFFFF,", 64, 4.0 * (1 << 20), true},
};

INSTANTIATE_TEST_SUITE_P(Table, CreateFailure, ::testing::ValuesIn(failure_cases),
                         [](const ::testing::TestParamInfo<failure_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
