// Trace output: one line per host call, to the log file, to the host's
// message sink at level 100, to standard output when no host is bound, to
// several of these or to none.
#include "process_control.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace siminfo_test;

namespace {

class Destroy : public module_test {};

constexpr uint32_t handle = 0x7EA1u;

std::string log_path(const char *name) {
    return temp_dir() + "/" + name;
}

bool file_exists(const std::string &path) {
    return std::ifstream(path).good();
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line;
    }
    return text;
}

std::vector<std::string> texts(const std::vector<message_call> &calls) {
    std::vector<std::string> out;
    for (const message_call &call : calls) {
        out.push_back(call.text);
    }
    return out;
}

// Every callback but create, called once, and the lines they trace.
std::vector<std::string> run_every_callback(const vorn_ext_desc *desc) {
    uint8_t buffer[16] = {};
    desc->setup();
    desc->read_mem(0x10, buffer, 4);
    desc->write_mem(0xABCDEF, buffer, 0x10);
    desc->reset();
    desc->read_mem(0, buffer, 0);
    desc->write_mem(0xFFFFFFFFu, buffer, 0xFFFFFFFFu);  // the data is not read
    desc->destroy();
    return {
        "vorn_ext_setup called\n",
        "vorn_ext_read_mem(offset=0x10,size=0x4) called\n",
        "vorn_ext_write_mem(offset=0xabcdef,size=0x10) called\n",
        "vorn_ext_reset called\n",
        "vorn_ext_read_mem(offset=0x0,size=0x0) called\n",
        "vorn_ext_write_mem(offset=0xffffffff,size=0xffffffff) called\n",
        "vorn_ext_destroy called\n",
    };
}

struct destination_case {
    const char *name;
    bool debug;
    bool log;
    bool host_bound;
    // Where the lines must arrive.
    bool to_log;
    bool to_host;
    bool to_stdout;
};

void PrintTo(const destination_case &c, std::ostream *out) {
    *out << c.name;
}

class TraceDestinations : public ::testing::TestWithParam<destination_case> {};

// The same calls under each combination of debug, log file and bound host:
// each destination gets every line verbatim, in order, or nothing at all.
TEST_P(TraceDestinations, LinesReachExactlyTheirDestinations) {
    const destination_case &c = GetParam();
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(c.host_bound ? host.services() : nullptr, handle);
    const std::string path = log_path("trace.log");
    std::string args = "size=0x40";
    if (c.debug) {
        args += ",debug";
    }
    if (c.log) {
        args += ",log=" + path;
    }

    stdout_capture capture;
    ASSERT_EQ(desc->create(args.c_str()), 1);
    const std::vector<std::string> lines = run_every_callback(desc);
    const std::string printed = capture.finish();

    EXPECT_EQ(printed, c.to_stdout ? joined(lines) : "");
    if (c.to_host) {
        EXPECT_EQ(texts(host.messages), lines);
        for (const message_call &call : host.messages) {
            EXPECT_EQ(call.handle, handle);
            EXPECT_EQ(call.level, 100);
        }
    } else {
        EXPECT_TRUE(host.messages.empty());
    }
    if (c.to_log) {
        EXPECT_EQ(read_file(path), joined(lines));
    } else {
        EXPECT_FALSE(file_exists(path));
    }
}

const destination_case destination_cases[] = {
    // name                debug  log    host   to_log to_host stdout
    {"DebugLogHost", true, true, true, true, true, false},
    {"DebugHost", true, false, true, false, true, false},
    {"LogHost", false, true, true, true, false, false},
    {"HostOnly", false, false, true, false, false, false},
    {"DebugLogNoHost", true, true, false, true, false, true},
    {"DebugNoHost", true, false, false, false, false, true},
    {"LogNoHost", false, true, false, true, false, false},
    {"NothingNoHost", false, false, false, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, TraceDestinations, ::testing::ValuesIn(destination_cases),
                         [](const ::testing::TestParamInfo<destination_case> &info) {
                             return std::string(info.param.name);
                         });

// The host's message function receives the format itself with its
// arguments, not text formatted beforehand.
std::vector<std::string> g_formats;
std::vector<std::string> g_formatted;

int VORN_EXT_CALL keep_format(uint32_t, int32_t, const char *format, va_list args) {
    g_formats.emplace_back(format);
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_formatted.emplace_back(text);
    return 0;
}

TEST(TraceFormats, HostReceivesTheFormatAndItsArguments) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    vorn_ext_host services{};
    services.message = keep_format;
    const vorn_ext_desc *desc = module->bind(&services, handle);
    ASSERT_EQ(desc->create("debug,size=0x40"), 1);
    const std::vector<std::string> lines = run_every_callback(desc);
    EXPECT_EQ(g_formatted, lines);
    EXPECT_EQ(g_formats, (std::vector<std::string>{
                             "vorn_ext_setup called\n",
                             "vorn_ext_read_mem(offset=0x%x,size=0x%x) called\n",
                             "vorn_ext_write_mem(offset=0x%x,size=0x%x) called\n",
                             "vorn_ext_reset called\n",
                             "vorn_ext_read_mem(offset=0x%x,size=0x%x) called\n",
                             "vorn_ext_write_mem(offset=0x%x,size=0x%x) called\n",
                             "vorn_ext_destroy called\n",
                         }));
}

// A log= in a later create. The earlier file is closed at once (its text is
// complete on disk); a file that cannot be opened, or log= alone, leaves
// the extension without a log file; a create without log= keeps the file.
struct relog_case {
    const char *name;
    const char *second_option;  // "{B}" and "{missing}" are replaced by paths
    bool first_closed;          // the first file is complete right after
    const char *first_file;     // at the end
    const char *second_file;    // null: never created
};

void PrintTo(const relog_case &c, std::ostream *out) {
    *out << c.name;
}

class Relog : public module_param_test<relog_case> {};

TEST_P(Relog, LaterLogOptionDecidesWhereLinesGo) {
    const relog_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
    const std::string first = log_path("first.log");
    const std::string second = log_path("second.log");
    {
        std::ofstream old(first);
        old << "text from an earlier run\n";
    }

    ASSERT_EQ(desc->create(("log=" + first).c_str()), 1);
    desc->reset();
    std::string option = c.second_option;
    const auto substitute = [&option](const std::string &key, const std::string &value) {
        const size_t at = option.find(key);
        if (at != std::string::npos) {
            option.replace(at, key.size(), value);
        }
    };
    substitute("{B}", second);
    substitute("{missing}", log_path("no-such-dir/third.log"));
    ASSERT_EQ(desc->create(option.c_str()), 1);
    if (c.first_closed) {
        EXPECT_EQ(read_file(first), "vorn_ext_reset called\n");
    }
    desc->setup();
    desc->destroy();

    EXPECT_EQ(read_file(first), c.first_file);
    if (c.second_file == nullptr) {
        EXPECT_FALSE(file_exists(second));
    } else {
        EXPECT_EQ(read_file(second), c.second_file);
    }
    EXPECT_FALSE(file_exists(log_path("no-such-dir/third.log")));
}

const relog_case relog_cases[] = {
    {"AnotherFile", "log={B}", true, "vorn_ext_reset called\n",
     "vorn_ext_setup called\nvorn_ext_destroy called\n"},
    {"FileThatCannotOpen", "size=0x20,log={missing}", true, "vorn_ext_reset called\n", nullptr},
    {"EmptyName", "log=", true, "vorn_ext_reset called\n", nullptr},
    {"NoLogOption", "size=0x20", false,
     "vorn_ext_reset called\nvorn_ext_setup called\nvorn_ext_destroy called\n", nullptr},
    {"GoodThenBad", "log={B},log={missing}", true, "vorn_ext_reset called\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Relog, ::testing::ValuesIn(relog_cases),
                         [](const ::testing::TestParamInfo<relog_case> &info) {
                             return std::string(info.param.name);
                         });

// destroy traces, then closes the log file: its line is the file's last.
// Later lines, a second destroy's included, reach only the host; the block
// and the debug flag stay.
TEST_F(Destroy, WritesItsLineLastAndClosesTheLog) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
    const std::string path = log_path("destroy.log");
    ASSERT_EQ(desc->create(("debug,log=" + path).c_str()), 1);
    uint8_t buffer[4] = {};
    desc->read_mem(0, buffer, 4);
    desc->destroy();
    const std::string logged =
        "vorn_ext_read_mem(offset=0x0,size=0x4) called\n"
        "vorn_ext_destroy called\n";
    EXPECT_EQ(read_file(path), logged) << "complete on disk once destroy returns";

    host.messages.clear();
    desc->read_mem(0, buffer, 4);
    desc->destroy();
    EXPECT_EQ(read_file(path), logged);
    EXPECT_EQ(texts(host.messages),
              (std::vector<std::string>{"vorn_ext_read_mem(offset=0x0,size=0x4) called\n",
                                        "vorn_ext_destroy called\n"}));
    EXPECT_EQ(std::string(buffer, buffer + 4), "_EXT") << "destroy keeps the block";
}

// A log file that destroy never closed is closed when the module is
// unloaded: its buffered lines reach the file.
TEST_F(Destroy, UnloadClosesALogLeftOpen) {
    const std::string path = log_path("unload.log");
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
    ASSERT_EQ(desc->create(("log=" + path).c_str()), 1);
    desc->reset();
    module.reset();  // unloads the module, destroy never having run
    EXPECT_EQ(read_file(path), "vorn_ext_reset called\n");
}

}  // namespace
