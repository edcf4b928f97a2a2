// What the module takes from the platform it runs on: the process id, the
// environment and text-mode log files. Each check compares with what the
// process itself sees through its own OS and C runtime (under Wine: the
// Windows process id and the CRT's environment, never Linux's), and the
// process is a child started here, so its id and environment are known from
// outside too.
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <windows.h>
#endif

using namespace siminfo_test;

namespace {

class Platform : public module_test {};

const std::string child = built_program("siminfo_test_child");

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines that start with `tag` and a space, without the tag.
std::vector<std::string> tagged(const std::vector<std::string> &lines, const std::string &tag) {
    std::vector<std::string> values;
    for (const std::string &line : lines) {
        if (line.compare(0, tag.size() + 1, tag + " ") == 0) {
            values.push_back(line.substr(tag.size() + 1));
        }
    }
    return values;
}

bool contains(const std::vector<std::string> &list, const std::string &value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Arguments reach the child one by one, spaces, quotes and backslashes
// included (Windows passes one command line that the child's runtime
// splits), and its output and exit status come back.
TEST(ChildProcess, GetsItsArgumentsAndReportsItsExit) {
    const std::vector<std::string> args = {
        "3", "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slash \\\"q",
    };
    const program_result result = run_program(child, {"exit"}, nullptr);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 64) << "no exit code given: the child's usage error";

    std::vector<std::string> command = {"exit"};
    command.insert(command.end(), args.begin(), args.end());
    const program_result echoed = run_program(child, command, nullptr);
    ASSERT_TRUE(echoed.started) << echoed.error;
    EXPECT_EQ(echoed.exit_code, 3);
    std::string expected;
    for (size_t i = 1; i < args.size(); ++i) {
        expected += "[" + args[i] + "]\n";
    }
    EXPECT_EQ(echoed.out_bytes, expected) << "the child's output is binary";
    EXPECT_EQ(echoed.out, expected);
    EXPECT_NE(echoed.err.find("child error output"), std::string::npos) << echoed.err;
    EXPECT_NE(echoed.pid, 0u);
}

TEST(ChildProcess, ThatCannotStartIsReported) {
    const program_result result = run_program(built_program("no-such-program"), {}, nullptr);
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find("no-such-program"), std::string::npos) << result.error;
}

// A process started with an environment of our choosing: its region holds
// its own id (the one its parent was given when it started it, and the one
// its OS reports to it) and exactly its environment, in order, without
// entries that begin with "=". Windows keeps per-drive directories
// as "=C:=C:\dir"; one is passed along.
TEST_F(Platform, RegionHoldsTheProcessOwnIdAndEnvironment) {
    std::vector<std::string> environment = process_environment();
    environment.push_back("SIMINFO_CHILD_VARIABLE=one two");
    environment.push_back("=C:=C:\\siminfo");
    const program_result result = run_program(child, {"block", "0x40000"}, &environment);
    ASSERT_TRUE(result.started) << result.error;
    ASSERT_EQ(result.exit_code, 0) << result.err;

    const std::vector<std::string> lines = lines_of(result.out);
    const std::vector<std::string> pid = tagged(lines, "pid");
    const std::vector<std::string> env = tagged(lines, "env");
    const std::vector<std::string> block = tagged(lines, "block");
    ASSERT_EQ(pid.size(), 1u) << result.out;
    EXPECT_EQ(pid[0], std::to_string(result.pid)) << "the child's own id is the one it started as";

    ASSERT_GE(block.size(), 2u) << result.out;
    EXPECT_EQ(block[0], "_EXTARGS=size=0x40000");
    EXPECT_EQ(block[1], "_SIMPID=" + pid[0]);

    std::vector<std::string> variables;
    for (const std::string &entry : env) {
        if (entry[0] != '=') {
            variables.push_back(entry);
        }
    }
    EXPECT_EQ(std::vector<std::string>(block.begin() + 2, block.end()), variables);
    EXPECT_TRUE(contains(block, "SIMINFO_CHILD_VARIABLE=one two")) << result.out;
    EXPECT_FALSE(contains(block, "=C:=C:\\siminfo"));
#if !defined(_WIN32)
    // A POSIX environment keeps the entry as given, so the filter is what
    // takes it out. (A Windows C runtime may leave such entries out of its
    // narrow copy itself.)
    EXPECT_TRUE(contains(env, "=C:=C:\\siminfo")) << result.out;
#endif
}

// The region holds the environment as it stands when the module is loaded,
// whichever way the host changed it before. On Windows a host may set
// variables through its C runtime (_putenv) or through the system
// (SetEnvironmentVariableA), and a C runtime's _putenv rebuilds its own
// copy of the environment only: the one set through the system comes last,
// so a module reading a runtime's copy would miss it.
TEST_F(Platform, RegionHoldsWhatTheHostSetBeforeLoading) {
#if defined(_WIN32)
    ASSERT_EQ(_putenv("SIMINFO_SET_BY_RUNTIME=crt"), 0);
    ASSERT_TRUE(SetEnvironmentVariableA("SIMINFO_SET_BY_SYSTEM", "win32"));
    // A host built against the Universal CRT (as a Visual Studio build is)
    // sets its variables with ucrtbase.dll's _putenv, whose copy of the
    // environment is not msvcrt's. This test program is a MinGW one, so it
    // calls that _putenv through the DLL.
    HMODULE ucrt = LoadLibraryA("ucrtbase.dll");
    ASSERT_NE(ucrt, nullptr) << "ucrtbase.dll cannot be loaded";
    using putenv_fn = int(__cdecl *)(const char *);
    putenv_fn ucrt_putenv = nullptr;
    const FARPROC found = GetProcAddress(ucrt, "_putenv");
    ASSERT_NE(found, nullptr) << "ucrtbase.dll has no _putenv";
    std::memcpy(&ucrt_putenv, &found, sizeof ucrt_putenv);
    ASSERT_EQ(ucrt_putenv("SIMINFO_SET_BY_UCRT=ucrt"), 0);
#else
    ASSERT_EQ(setenv("SIMINFO_SET_BY_RUNTIME", "crt", 1), 0);
    ASSERT_EQ(setenv("SIMINFO_SET_BY_SYSTEM", "win32", 1), 0);
#endif
    ASSERT_NO_FATAL_FAILURE(load_and_bind(1));
    ASSERT_EQ(desc->create("size=0x40000"), 1);
    const std::vector<std::string> block = read_entries(desc, 0x40000);
    EXPECT_TRUE(contains(block, "SIMINFO_SET_BY_RUNTIME=crt"));
    EXPECT_TRUE(contains(block, "SIMINFO_SET_BY_SYSTEM=win32"));
#if defined(_WIN32)
    EXPECT_TRUE(contains(block, "SIMINFO_SET_BY_UCRT=ucrt"));
    FreeLibrary(ucrt);
#endif
}

// The log file is opened in text mode: on Windows every "\n" of a trace line
// is stored as "\r\n"; elsewhere text and bytes are the same. On Windows
// the process's default mode is made binary first, as a host may do: the
// file is text because the module asks for it ("wt"), not by default.
TEST_F(Platform, LogFileIsWrittenInTextMode) {
    const std::string path = temp_dir() + "/text-mode.log";
#if defined(_WIN32)
    *__p__fmode() = _O_BINARY;  // the C runtime DLL's default, which fopen reads
#endif
    ASSERT_NO_FATAL_FAILURE(load_and_bind(1));
    ASSERT_EQ(desc->create(("log=" + path).c_str()), 1);
    desc->reset();
    desc->destroy();
#if defined(_WIN32)
    const std::string newline = "\r\n";
#else
    const std::string newline = "\n";
#endif
    EXPECT_EQ(read_file_bytes(path),
              "vorn_ext_reset called" + newline + "vorn_ext_destroy called" + newline);
    EXPECT_EQ(read_file(path), "vorn_ext_reset called\nvorn_ext_destroy called\n");
}
