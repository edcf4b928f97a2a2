// The loader's session, the one way every host in this tree drives the
// module: what start reports for each failure, destroy exactly once, one
// module file per process, trace lines to the host object that opened it,
// and exceptions of a host object kept at the module's boundary.
#include "module_path.h"
#include "run_tool.h"
#include "siminfo_session.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using siminfo_host::failure;
using siminfo_host::session;

namespace {

// A host object that keeps what the extension sent it, and refuses or
// throws when told to.
struct recording_events : siminfo_host::session_events {
    std::vector<std::string> lines;
    std::vector<std::pair<uint64_t, uint64_t>> maps;
    std::string refusal;  // on_map_region's answer
    bool throw_on_trace = false;
    std::string who = "the first test host";

    void on_trace(int32_t level, const std::string &line) override {
        EXPECT_EQ(level, VORN_EXT_MESSAGE_LEVEL);
        lines.push_back(line);
        if (throw_on_trace) {
            throw std::runtime_error("the sink gave up on: " + line);
        }
    }
    std::string on_map_region(uint64_t base, uint64_t size) override {
        maps.emplace_back(base, size);
        return refusal;
    }
    std::string name() const override { return who; }
};

std::unique_ptr<session> open_module(const std::string &path, recording_events &events) {
    failure why = failure::none;
    std::string message;
    auto opened = session::open(path, events, why, message);
    EXPECT_NE(opened, nullptr) << message;
    EXPECT_EQ(why, failure::none);
    return opened;
}

const std::string module = siminfo_test::module_path_from_environment();

// The module opened and started with `args`: null, the test failed, when
// either step fails.
std::unique_ptr<session> started(recording_events &events, const char *args) {
    auto opened = open_module(module, events);
    if (opened == nullptr) {
        return nullptr;
    }
    std::string message;
    const failure why = opened->start(args, message);
    EXPECT_EQ(why, failure::none) << message;
    EXPECT_EQ(message, "");
    return why == failure::none ? std::move(opened) : nullptr;
}

}  // namespace

// create and setup run, the mapping reaches the host object and the region
// reads; destroy runs once, at finish(), whatever comes after.
TEST(Session, StartsMapsAndDestroysOnce) {
    recording_events events;
    {
        auto ext = started(events, "size=0x1000,debug");
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(events.maps, (std::vector<std::pair<uint64_t, uint64_t>>{{0xF0000000u, 0x1000}}));
        EXPECT_TRUE(ext->mapped());
        EXPECT_EQ(ext->base(), 0xF0000000u);
        EXPECT_EQ(ext->size(), 0x1000u);
        uint8_t bytes[4] = {};
        ext->descriptor().read_mem(0, bytes, 4);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 4), "_EXT");
        EXPECT_TRUE(ext->reset());
        ext->finish();
        ext->finish();
    }
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{"vorn_ext_setup called\n",
                                        "vorn_ext_read_mem(offset=0x0,size=0x4) called\n",
                                        "vorn_ext_reset called\n", "vorn_ext_destroy called\n"}));
}

// Without finish(), the session's end destroys the extension, once.
TEST(Session, EndingDestroysTheExtension) {
    recording_events events;
    {
        auto ext = started(events, "debug");
        ASSERT_NE(ext, nullptr);
        std::string message;
        ASSERT_EQ(ext->start("debug,size=0x2000", message), failure::none) << message;
    }
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{"vorn_ext_setup called\n", "vorn_ext_setup called\n",
                                        "vorn_ext_destroy called\n"}));
}

// A file that a live session holds is refused before anything is bound: the
// first session keeps its instance and its trace lines.
TEST(Session, SecondSessionOnOneFileIsRefusedBeforeBinding) {
    recording_events first;
    auto ext = started(first, "debug");
    ASSERT_NE(ext, nullptr);

    recording_events second;
    failure why = failure::none;
    std::string message;
    EXPECT_EQ(session::open(module, second, why, message), nullptr);
    EXPECT_EQ(why, failure::already_bound);
    EXPECT_NE(message.find("'" + module + "': it is already in use by the first test host"),
              std::string::npos)
        << message;

    first.lines.clear();
    EXPECT_TRUE(ext->reset());
    EXPECT_EQ(first.lines, std::vector<std::string>{"vorn_ext_reset called\n"});
    EXPECT_TRUE(second.lines.empty());
}

// Each way start can fail is told apart, with one line naming the module.
TEST(Session, StartReportsEachFailure) {
    struct failure_case {
        const char *args;
        std::string refusal;
        failure expected;
        const char *says;
    };
    const failure_case cases[] = {
        {"fail", "", failure::create_failed, "could not build its region"},
        {"nomap", "", failure::no_mapping, "vorn_ext_setup did not call map_region"},
        {"", "the host has no room there", failure::mapping_refused, "the host has no room there"},
    };
    const std::string fake = siminfo_test::fake_module("fake_ok");
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.args);
        recording_events events;
        events.refusal = c.refusal;
        auto ext = open_module(fake, events);
        ASSERT_NE(ext, nullptr);
        std::string message;
        EXPECT_EQ(ext->start(c.args, message), c.expected);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_FALSE(ext->mapped());
        if (c.expected != failure::mapping_refused) {
            EXPECT_NE(message.find("'" + fake + "'"), std::string::npos) << message;
        }
    }
}

// Opening tells the loader's failures apart, as siminfo-host's exit statuses
// do.
TEST(Session, OpenReportsWhatTheLoaderFound) {
    struct failure_case {
        std::string path;
        failure expected;
    };
    const failure_case cases[] = {
        {siminfo_test::temp_dir() + "/no-such-module.so", failure::not_loadable},
        {siminfo_test::fake_module("fake_no_init"), failure::missing_export},
        {siminfo_test::fake_module("fake_version2"), failure::bad_version},
    };
    for (const failure_case &c : cases) {
        recording_events events;
        failure why = failure::none;
        std::string message;
        EXPECT_EQ(session::open(c.path, events, why, message), nullptr) << c.path;
        EXPECT_EQ(why, c.expected) << c.path;
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
    }
}

// An exception a host object throws does not cross the module: the session
// keeps the first one and throws it from its next call, once.
TEST(Session, HostObjectsExceptionIsThrownByTheNextCall) {
    recording_events events;
    auto ext = open_module(module, events);
    ASSERT_NE(ext, nullptr);
    events.throw_on_trace = true;
    std::string message;
    EXPECT_THROW(ext->start("debug", message), std::runtime_error);

    uint8_t byte = 0;
    ext->descriptor().read_mem(0, &byte, 1);
    ext->descriptor().read_mem(1, &byte, 1);
    EXPECT_TRUE(ext->failed());
    try {
        ext->rethrow();
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()),
                  "the sink gave up on: vorn_ext_read_mem(offset=0x0,size=0x1) called\n");
    }
    EXPECT_FALSE(ext->failed());
    EXPECT_NO_THROW(ext->rethrow());
    events.throw_on_trace = false;
}

// With tracing off the extension does not call the host; on again, it does.
TEST(Session, TraceCanBeSwitchedOff) {
    recording_events events;
    auto ext = started(events, "debug");
    ASSERT_NE(ext, nullptr);
    events.lines.clear();
    ext->set_trace(false);
    EXPECT_TRUE(ext->reset());
    EXPECT_TRUE(events.lines.empty());
    ext->set_trace(true);
    EXPECT_TRUE(ext->reset());
    EXPECT_EQ(events.lines, std::vector<std::string>{"vorn_ext_reset called\n"});
}
