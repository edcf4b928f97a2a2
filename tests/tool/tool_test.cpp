// siminfo-host run as a process: its output for good input, and one line
// with a documented exit status for every failure.
#include "exit_status.h"
#include "run_tool.h"
#include "test_host.h"
#include "tool_docs.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" char **environ;
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace siminfo_test;
using namespace siminfo_tool;  // the exit statuses

namespace {

// A variable of this process's environment, set before the tool starts: the
// tool inherits it, so the module places it in the region.
const char test_variable[] = "SIMINFO_TOOL_TEST";
const char test_value[] = "hello from the test";

class Tool : public ::testing::Test {
  protected:
    void SetUp() override { set_env(test_variable, test_value); }
};

struct summary {
    std::string base;
    std::string size;
    unsigned long bytes_used = 0;
    unsigned long entries = 0;
};

// Reads the summary line, which must be the last line of standard error.
summary parse_summary(const std::string &err) {
    const std::vector<std::string> lines = lines_of(err);
    summary result;
    if (lines.empty()) {
        ADD_FAILURE() << "no summary line on standard error";
        return result;
    }
    static const std::regex shape(
        "siminfo-host: region at (0x[0-9a-f]+), size (0x[0-9a-f]+): ([0-9]+) bytes used, "
        "([0-9]+) (entry|entries) placed( \\(read with reverse_bytes set\\))?");
    std::smatch match;
    if (!std::regex_match(lines.back(), match, shape)) {
        ADD_FAILURE() << "not a summary line: " << lines.back();
        return result;
    }
    result.base = match[1];
    result.size = match[2];
    result.bytes_used = std::stoul(match[3]);
    result.entries = std::stoul(match[4]);
    return result;
}

// Checks that a failed run printed nothing on standard output and exactly
// one line on standard error, naming the program, and returns that line.
std::string single_error_line(const tool_run &run) {
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = lines_of(run.err);
    EXPECT_EQ(lines.size(), 1u) << run.err;
    if (lines.empty()) {
        return "";
    }
    EXPECT_EQ(lines[0].rfind("siminfo-host: ", 0), 0u) << lines[0];
    return lines[0];
}

// The bytes that a hex dump shows, read back from its lines (offset, then
// groups of hex digits, then two blanks and the text column).
std::string bytes_of_hex(const std::string &dump) {
    std::string bytes;
    for (const std::string &line : lines_of(text_of(dump))) {
        const std::string hex = line.substr(10, 35);
        for (size_t i = 0; i + 1 < hex.size(); ++i) {
            if (hex[i] != ' ' && hex[i + 1] != ' ') {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                ++i;
            }
        }
    }
    return bytes;
}

// The NUL-terminated entries of a region's bytes, up to the first empty one.
std::vector<std::string> entries_of(const std::string &bytes) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < bytes.size() && bytes[start] != '\0') {
        const size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            break;
        }
        entries.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An empty folder for the files of one test. (temp_dir() itself also holds
// the files that catch a child's output.)
std::string output_dir() {
    const std::string dir = temp_dir() + "/output";
    std::filesystem::create_directory(dir);
    return dir;
}

// The names in a folder: a failed or finished run must leave no new file of
// its own there.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &item : std::filesystem::directory_iterator(dir)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The fake module's region (see fake_module.c): 19 bytes, one of them a line
// feed, so a text-mode stream would change it.
const std::string fake_region("_SIMPID=42\0A=1\0\0\n=9", 19);

bool contains(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &each : lines) {
        if (each == line) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The entries and the summary, with the real module found beside the tool.

TEST_F(Tool, ListsEntriesInBlockOrderAndSummarises) {
    const tool_run run = run_tool({"--args", "size=0x1000,base=0x80000000"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    const std::vector<std::string> lines = lines_of(text_of(run.out));
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "_EXTARGS=size=0x1000,base=0x80000000");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("_SIMPID=[1-9][0-9]*"))) << lines[1];
    EXPECT_TRUE(contains(lines, std::string(test_variable) + "=" + test_value)) << run.out;

    const summary s = parse_summary(run.err);
    EXPECT_EQ(s.base, "0x80000000");
    EXPECT_EQ(s.size, "0x1000");
    unsigned long used = 0;
    for (const std::string &line : lines) {
        used += line.size() + 1;
    }
    EXPECT_EQ(s.entries, lines.size());
    EXPECT_EQ(s.bytes_used, used);
}

TEST_F(Tool, ArgumentStringIsPassedOnAsGiven) {
    struct {
        std::vector<std::string> args;
        std::string first_line_pattern;
    } cases[] = {
        // No --args: a null argument, so no _EXTARGS entry.
        {{}, "_SIMPID=[0-9]+"},
        // An empty one: no _EXTARGS either.
        {{"--args", ""}, "_SIMPID=[0-9]+"},
        {{"--args="}, "_SIMPID=[0-9]+"},
        // Blanks, quotes and a leading dash reach the module unchanged.
        {{"--args", "-x,note=a \"b\" c"}, "_EXTARGS=-x,note=a \"b\" c"},
        {{"--args=size=0x200,a=b"}, "_EXTARGS=size=0x200,a=b"},
    };
    for (const auto &c : cases) {
        const tool_run run = run_tool(c.args);
        ASSERT_EQ(run.status, exit_ok) << run.err;
        const std::vector<std::string> lines = lines_of(text_of(run.out));
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.first_line_pattern)))
            << "first line: " << lines[0];
    }
}

TEST_F(Tool, DefaultRegionIsMappedAtTheUsualPlace) {
    const tool_run run = run_tool({});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    const summary s = parse_summary(run.err);
    EXPECT_EQ(s.base, "0xf0000000");
    EXPECT_EQ(s.size, "0x4000");
}

TEST_F(Tool, GetPrintsOneValueOrExitsOne) {
    tool_run run = run_tool({"--get", test_variable});
    EXPECT_EQ(run.status, exit_ok) << run.err;
    EXPECT_EQ(text_of(run.out), std::string(test_value) + "\n");
    EXPECT_EQ(run.err, "");  // no summary with --get

    run = run_tool({"--args", "a=b,c", "--get=_EXTARGS"});
    EXPECT_EQ(run.status, exit_ok) << run.err;
    EXPECT_EQ(text_of(run.out), "a=b,c\n");

    // Absent, and names that are only a prefix or an extension of a name
    // in the region: exit status 1 and one line saying so.
    for (const std::string name :
         {"SIMINFO_NO_SUCH_VARIABLE", "SIMINFO_TOOL_TES", "SIMINFO_TOOL_TEST_", "_EXTARGS"}) {
        run = run_tool({"--get", name});
        EXPECT_EQ(run.status, exit_entry_absent) << name;
        const std::string line = single_error_line(run);
        EXPECT_NE(line.find("'" + name + "'"), std::string::npos) << line;
    }
}

TEST_F(Tool, TraceShowsTheExtensionsLinesOnStandardError) {
    tool_run run = run_tool({"--args", "size=0x20,debug", "--trace"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    const std::string err = run.err;
    const std::vector<std::string> lines = lines_of(err);
    ASSERT_GE(lines.size(), 4u) << err;
    EXPECT_EQ(lines[0], "vorn_ext_setup called");
    EXPECT_EQ(lines[1], "vorn_ext_read_mem(offset=0x0,size=0x4) called");
    EXPECT_EQ(lines[lines.size() - 2], "vorn_ext_destroy called");
    EXPECT_EQ(parse_summary(err).size, "0x20");
    // Standard output keeps only the entries.
    EXPECT_EQ(text_of(run.out).find("called"), std::string::npos) << run.out;

    // Debug on but no --trace: the host keeps the lines to itself.
    run = run_tool({"--args", "size=0x20,debug"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;

    // --trace without debug: a note that nothing will come, then the run.
    run = run_tool({"--args", "size=0x20", "--trace"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    const std::vector<std::string> noted = lines_of(run.err);
    ASSERT_EQ(noted.size(), 2u) << run.err;
    EXPECT_NE(noted[0].find("--args debug"), std::string::npos) << noted[0];
}

// ---------------------------------------------------------------------------
// Hex and raw output, and reverse_bytes.

TEST_F(Tool, HexAndRawShowTheWholeRegion) {
    const tool_run hex = run_tool({"--args", "size=0x100", "--format", "hex"});
    ASSERT_EQ(hex.status, exit_ok) << hex.err;
    const std::vector<std::string> lines = lines_of(text_of(hex.out));
    ASSERT_EQ(lines.size(), 0x100u / 16);
    static const std::regex line_shape("[0-9a-f]{8}:( [0-9a-f]{8}){4}  [\\x20-\\x7e]{16}");
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], line_shape)) << lines[i];
        char offset[16];
        std::snprintf(offset, sizeof offset, "%08zx:", i * 16);
        EXPECT_EQ(lines[i].substr(0, 9), offset);
    }
    const std::string dumped = bytes_of_hex(hex.out);
    ASSERT_EQ(dumped.size(), 0x100u);
    EXPECT_EQ(dumped.back(), '\0');
    std::vector<std::string> entries = entries_of(dumped);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "_EXTARGS=size=0x100");
    EXPECT_EQ(parse_summary(hex.err).entries, entries.size());

    const tool_run raw = run_tool({"--args", "size=0x100", "--format=raw"});
    ASSERT_EQ(raw.status, exit_ok) << raw.err;
    ASSERT_EQ(raw.out.size(), 0x100u);
    entries = entries_of(raw.out);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "_EXTARGS=size=0x100");
    EXPECT_TRUE(std::regex_match(entries[1], std::regex("_SIMPID=[0-9]+")));
}

TEST_F(Tool, KnownBytesGiveAnExactDump) {
    const std::string module = fake_module("fake_ok");
    // The fake region: "_SIMPID=42\0A=1\0\0\n=9", 19 bytes at 0x1000, so the
    // last access is 3 bytes long.
    tool_run run = run_tool({"--ext", module, "--format", "hex"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    EXPECT_EQ(text_of(run.out),
              "00000000: 5f53494d 5049443d 34320041 3d310000  _SIMPID=42.A=1..\n"
              "00000010: 0a3d39                               .=9\n");
    const summary s = parse_summary(run.err);
    EXPECT_EQ(s.base, "0x1000");
    EXPECT_EQ(s.size, "0x13");
    EXPECT_EQ(s.bytes_used, 15u);
    EXPECT_EQ(s.entries, 2u);

    // Reversed: each access arrives back to front, and the dump shows it so.
    run = run_tool({"--ext", module, "--format", "hex", "--reverse"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    EXPECT_EQ(text_of(run.out),
              "00000000: 4d49535f 3d444950 41003234 0000313d  MIS_=DIPA.24..1=\n"
              "00000010: 393d0a                               9=.\n");
    EXPECT_EQ(parse_summary(run.err).entries, 2u);

    // Raw is the region in memory order, byte for byte (the line feed
    // included), with or without reverse_bytes.
    const std::string region("_SIMPID=42\0A=1\0\0\n=9", 19);
    for (const char *reverse : {"", "--reverse"}) {
        std::vector<std::string> args{"--ext", module, "--format", "raw"};
        if (reverse[0] != '\0') {
            args.push_back(reverse);
        }
        run = run_tool(args);
        ASSERT_EQ(run.status, exit_ok) << run.err;
        EXPECT_EQ(run.out, region) << reverse;
    }

    // Entries stop at the empty string.
    run = run_tool({"--ext", module, "--reverse"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    EXPECT_EQ(text_of(run.out), "_SIMPID=42\nA=1\n");
}

TEST_F(Tool, ReverseBytesPrintsTheSameEntries) {
    // A region that holds the whole environment in both runs: in a small one
    // the two process ids, of different lengths, could leave room for
    // different numbers of entries.
    const tool_run plain = run_tool({"--args", "size=0x10000"});
    const tool_run reversed = run_tool({"--args", "size=0x10000", "--reverse"});
    ASSERT_EQ(plain.status, exit_ok) << plain.err;
    ASSERT_EQ(reversed.status, exit_ok) << reversed.err;
    std::vector<std::string> a = lines_of(text_of(plain.out));
    std::vector<std::string> b = lines_of(text_of(reversed.out));
    ASSERT_GE(a.size(), 2u);
    ASSERT_EQ(a.size(), b.size());
    // Each run is its own process, with its own _SIMPID.
    EXPECT_TRUE(std::regex_match(b[1], std::regex("_SIMPID=[0-9]+"))) << b[1];
    a.erase(a.begin() + 1);
    b.erase(b.begin() + 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(lines_of(reversed.err).back().find("reverse_bytes"), std::string::npos);
}

// A region with no entries at all (too small for even the process id) is
// told apart from one that holds some: the listing fails with its own
// status, while a dump still shows the bytes.
TEST_F(Tool, RegionWithNoEntriesHasItsOwnStatus) {
    const tool_run listed = run_tool({"--args", "size=8"});
    EXPECT_EQ(listed.status, exit_no_entries) << listed.err;
    EXPECT_NE(single_error_line(listed).find("region at 0xf0000000, size 0x8, holds no entries"),
              std::string::npos);
    const tool_run dumped = run_tool({"--args", "size=8", "--format", "raw"});
    EXPECT_EQ(dumped.status, exit_ok) << dumped.err;
    EXPECT_EQ(dumped.out, std::string(8, '\0'));
    const tool_run asked = run_tool({"--args", "size=8", "--get", "_SIMPID"});
    EXPECT_EQ(asked.status, exit_entry_absent) << asked.err;
}

TEST_F(Tool, RegionWithoutClosingEmptyStringIsCutShort) {
    // "_SIMPID=42\0A=1\0BCD": the last entry runs into the region's end, and
    // a siminfo region's last byte is always zero. The whole entries are
    // listed, then the summary, then what is cut, with the status that
    // siminfo-read gives the same bytes.
    const tool_run run = run_tool({"--ext", fake_module("fake_ok"), "--args", "full"});
    EXPECT_EQ(run.status, exit_cut_short) << run.err;
    EXPECT_EQ(text_of(run.out), "_SIMPID=42\nA=1\n");
    std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_NE(lines[1].find("ends inside an entry (its last byte is not zero"), std::string::npos)
        << lines[1];
    const summary s = parse_summary(lines[0]);
    EXPECT_EQ(s.entries, 2u);
    EXPECT_EQ(s.bytes_used, 15u);
    // --get of an entry that is there is no matter of the cut.
    const tool_run get =
        run_tool({"--ext", fake_module("fake_ok"), "--args", "full", "--get", "A"});
    EXPECT_EQ(get.status, exit_ok) << get.err;
    EXPECT_EQ(text_of(get.out), "1\n");
}

// ---------------------------------------------------------------------------
// Help and version.

TEST_F(Tool, HelpListsEveryOptionAndExitStatus) {
    const tool_run run = run_tool({"--help"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string help = text_of(run.out);
    EXPECT_EQ(help.rfind("Usage: siminfo-host [options]\n", 0), 0u) << help;
    for (const char *option :
         {"--ext PATH", "--args TEXT", "--get NAME", "--format FORMAT", "--output FILE",
          "--reverse", "--trace", "--help", "--version", "vorn_ext_siminfo.so"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    for (int status = 0; status <= 8; ++status) {
        EXPECT_NE(help.find("\n  " + std::to_string(status) + "  "), std::string::npos)
            << "exit status " << status;
    }
}

TEST_F(Tool, VersionNamesToolAndInterface) {
    const tool_run run = run_tool({"--version"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    EXPECT_TRUE(std::regex_match(
        text_of(run.out),
        std::regex("siminfo-host [0-9]+\\.[0-9]+\\.[0-9]+ \\(extension interface version 1\\)\n")))
        << run.out;
}

// ---------------------------------------------------------------------------
// Errors: one line each, with the documented exit status.

TEST_F(Tool, BadCommandLinesAreUsageErrors) {
    struct {
        std::vector<std::string> args;
        const char *says;  // part of the message
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--ext"}, "--ext needs a value"},
        {{"--ext="}, "--ext needs a value"},
        {{"--args"}, "--args needs a value"},
        {{"--get"}, "--get needs a value"},
        {{"--get", ""}, "bad entry name ''"},
        {{"--get", "A=B"}, "bad entry name 'A=B'"},
        {{"--format"}, "--format needs a value"},
        {{"--format", "xml"}, "unknown format 'xml'"},
        {{"--format=HEX"}, "unknown format 'HEX'"},
        {{"--reverse=yes"}, "--reverse takes no value"},
        {{"--trace=1"}, "--trace takes no value"},
        {{"--get", "PATH", "--format", "hex"}, "cannot be combined with --format"},
        {{"--output"}, "--output needs a value"},
        {{"--output="}, "--output needs a value"},
    };
    for (const auto &c : cases) {
        const tool_run run = run_tool(c.args);
        EXPECT_EQ(run.status, exit_usage) << c.says;
        const std::string line = single_error_line(run);
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
}

TEST_F(Tool, ModuleThatCannotBeLoadedIsNamedWithTheLoadersReason) {
    const std::string missing = temp_dir() + "/no-such-module.so";
    tool_run run = run_tool({"--ext", missing});
    EXPECT_EQ(run.status, exit_not_loadable);
    std::string line = single_error_line(run);
    // The path, then the loader's own message, then what to do.
    const std::string prefix = "siminfo-host: cannot load extension module '" + missing + "': ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const size_t hint = line.find("; ", prefix.size());
    ASSERT_NE(hint, std::string::npos) << line;
    EXPECT_GT(hint, prefix.size()) << "no loader message: " << line;
    EXPECT_NE(line.find("check the path given with --ext", hint), std::string::npos) << line;

    // A file that exists but is no module.
    const std::string text_file = temp_dir() + "/not-a-module.so";
    std::ofstream(text_file) << "not a module\n";
    run = run_tool({"--ext", text_file});
    EXPECT_EQ(run.status, exit_not_loadable);
    line = single_error_line(run);
    EXPECT_NE(line.find("'" + text_file + "': "), std::string::npos) << line;
    EXPECT_NE(line.find("built for this platform"), std::string::npos) << line;
    // The system's reason has its inserts filled in ("Bad EXE format for %1."
    // on Windows), and ends before the hint without a stray full stop.
    for (size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
        EXPECT_FALSE(at + 1 < line.size() && line[at + 1] >= '1' && line[at + 1] <= '9')
            << "an unfilled insert: " << line;
    }
    EXPECT_EQ(line.find(".;"), std::string::npos) << line;
}

TEST_F(Tool, DefaultModuleIsTheOneBesideTheTool) {
    // A copy of the tool in a folder of its own finds no module beside it.
    const std::string tool = built_program("siminfo-host");
    const std::string copy = temp_dir() + tool.substr(tool.find_last_of("/\\"));
    std::filesystem::copy_file(tool, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const tool_run run = run_tool_at(copy, {});
    EXPECT_EQ(run.status, exit_not_loadable) << run.err;
    const std::string line = single_error_line(run);
    EXPECT_NE(line.find("vorn_ext_siminfo.so"), std::string::npos) << line;
    EXPECT_NE(line.find("build the project first"), std::string::npos) << line;
}

TEST_F(Tool, BrokenModulesAreReported) {
    struct {
        const char *module;
        std::vector<std::string> args;
        int status;
        const char *says;
    } cases[] = {
        {"fake_no_init", {}, exit_missing_export, "does not export vorn_ext_init"},
        {"fake_no_version", {}, exit_missing_export, "does not export vorn_ext_get_version"},
        {"fake_version2", {}, exit_bad_version, "interface version 2, but version 1 is required"},
        {"fake_ok", {"--args", "fail"}, exit_create_failed, "vorn_ext_create returned 0"},
        {"fake_ok", {"--args", "nomap"}, exit_no_region, "did not call map_region"},
        {"fake_ok", {"--args", "huge"}, exit_no_region, "0x100000000 bytes"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"--ext", fake_module(c.module)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_run run = run_tool(args);
        EXPECT_EQ(run.status, c.status) << c.module << ": " << run.err;
        const std::string line = single_error_line(run);
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
}

TEST(ToolOutput, FullOutputDeviceIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no full device (/dev/full) to point standard output at";
#else
    for (const char *format : {"entries", "hex", "raw"}) {
        const tool_run run = run_tool({"--format", format}, "/dev/full");
        EXPECT_EQ(run.status, exit_output_failed) << format;
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find("cannot write to standard output"), std::string::npos);
    }
#endif
}

// ---------------------------------------------------------------------------
// --output FILE: the file appears whole, replacing an earlier one, or not at
// all.

TEST_F(Tool, OutputFileGetsWhatStandardOutputWouldCarry) {
    const std::string dir = output_dir();
    const std::string file = dir + "/out.bin";
    const std::string module = fake_module("fake_ok");
    struct {
        std::vector<std::string> args;
        std::string written;
        bool summary;  // the summary line still goes to standard error
    } cases[] = {
        {{"--format", "raw"}, fake_region, true},
        {{"--format=raw", "--reverse"}, fake_region, true},
        {{}, "_SIMPID=42\nA=1\n", true},
        {{"--get", "A"}, "1\n", false},
    };
    for (const auto &c : cases) {
        // An earlier, longer file is replaced whole.
        write_file(file, std::string(100, 'x'));
        std::vector<std::string> args{"--ext", module, "--output", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_run run = run_tool(args);
        ASSERT_EQ(run.status, exit_ok) << run.err;
        EXPECT_EQ(run.out, "");
        const std::string written = file_bytes(file);
        // Entries and values are text: the Windows tool writes CR LF there.
        EXPECT_EQ(c.written == fake_region ? written : text_of(written), c.written);
        EXPECT_EQ(lines_of(run.err).size(), c.summary ? 1u : 0u) << run.err;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.bin"});
    }
}

TEST_F(Tool, FailedRunLeavesTheOutputFileAsItWas) {
    const std::string dir = output_dir();
    const std::string file = dir + "/kept.bin";
    const std::string before = "the earlier file\n";
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--get", "NO_SUCH_ENTRY"}, exit_entry_absent},
        {{"--ext", dir + "/missing.so"}, exit_not_loadable},
        {{"--ext", fake_module("fake_ok"), "--args", "fail"}, exit_create_failed},
        {{"--format", "xml"}, exit_usage},
    };
    for (const auto &c : cases) {
        write_file(file, before);
        std::vector<std::string> args{"--output", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_run run = run_tool(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        single_error_line(run);
        EXPECT_EQ(file_bytes(file), before);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"kept.bin"});
    }
    // Nothing is created either when there was no file.
    std::filesystem::remove(file);
    const tool_run run = run_tool({"--output", file, "--get", "NO_SUCH_ENTRY"});
    EXPECT_EQ(run.status, exit_entry_absent) << run.err;
    EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(Tool, OutputFileThatCannotBeWrittenIsNamed) {
    const std::string dir = output_dir();
    struct {
        std::string path;
        const char *says;
    } cases[] = {
        {dir, "it is a directory"},
        {dir + "/no-such-folder/out.bin", "check that its folder exists"},
    };
    for (const auto &c : cases) {
        const tool_run run = run_tool({"--format", "raw", "--output", c.path});
        EXPECT_EQ(run.status, exit_output_failed) << run.err;
        const std::string line = single_error_line(run);
        EXPECT_NE(line.find("cannot write '" + c.path + "'"), std::string::npos) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
    EXPECT_TRUE(names_in(dir).empty());
}

TEST(ToolOutput, WriteFailureLeavesTheOutputFileAsItWas) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "the test limits the file size with the shell's ulimit, which Windows does not have";
#else
    // A file size limit makes the writes fail part way (EFBIG; SIGXFSZ is
    // ignored so that the tool sees the error instead of dying of it).
    const std::string dir = output_dir();
    const std::string file = dir + "/kept.bin";
    const std::string before = "the earlier file\n";
    write_file(file, before);
    const program_result result =
        run_program("/bin/sh", {"-c", "ulimit -f 8 && trap '' XFSZ && exec \"$0\" \"$@\"",
                                built_program("siminfo-host"), "--args", "size=0x10000", "--format",
                                "raw", "--output", file});
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, exit_output_failed) << result.err;
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("siminfo-host: cannot write '" + file + "': ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("left as it was"), std::string::npos) << lines[0];
    EXPECT_EQ(file_bytes(file), before);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"kept.bin"});
#endif
}

TEST(ToolOutput, OutputThroughASymbolicLinkReplacesTheFileItNames) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges on Windows; the Linux builds test them";
#else
    const std::string dir = output_dir();
    write_file(dir + "/image.bin", "old");
    std::filesystem::create_symlink("image.bin", dir + "/link.bin");
    const tool_run run = run_tool(
        {"--ext", fake_module("fake_ok"), "--format", "raw", "--output", dir + "/link.bin"});
    ASSERT_EQ(run.status, exit_ok) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.bin"));
    EXPECT_EQ(file_bytes(dir + "/image.bin"), fake_region);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"image.bin", "link.bin"}));
#endif
}

// A link to no file yet is written through: the file it names is created
// when its folder exists, and the link stays. When the folder is missing, or
// the links go round in a loop, the run fails with exit status 8 and the
// link is left as it was.
TEST(ToolOutput, DanglingAndLoopingLinksAreWrittenThroughOrLeftAlone) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges on Windows; the Linux builds test them";
#else
    namespace fs = std::filesystem;
    struct link_case {
        const char *name;
        std::vector<std::pair<std::string, std::string> > links;  // name, what it points to
        std::string written;  // the file that must then hold the region, or ""
        const char *says;     // the error, when nothing is written
    };
    const std::string dir = output_dir();
    const link_case cases[] = {
        {"absolute", {{"out.bin", dir + "/image.bin"}}, "image.bin", nullptr},
        {"relative", {{"out.bin", "image.bin"}}, "image.bin", nullptr},
        {"chain",
         {{"out.bin", "middle.bin"}, {"middle.bin", "sub/image.bin"}},
         "sub/image.bin",
         nullptr},
        {"into a missing folder",
         {{"out.bin", "missing/image.bin"}},
         "",
         "/missing' does not exist; the link is left as it was"},
        {"loop", {{"out.bin", "out.bin"}}, "", "lead round in a loop"},
        {"loop of two", {{"out.bin", "other.bin"}, {"other.bin", "out.bin"}}, "", "in a loop"},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir + "/sub");
        for (const auto &link : c.links) {
            fs::create_symlink(link.second, dir + "/" + link.first);
        }
        const std::vector<std::string> before = names_in(dir);
        const tool_run run = run_tool(
            {"--ext", fake_module("fake_ok"), "--format", "raw", "--output", dir + "/out.bin"});
        for (const auto &link : c.links) {
            ASSERT_TRUE(fs::is_symlink(dir + "/" + link.first)) << link.first;
            EXPECT_EQ(fs::read_symlink(dir + "/" + link.first).string(), link.second);
        }
        if (!c.written.empty()) {
            ASSERT_EQ(run.status, exit_ok) << run.err;
            EXPECT_EQ(file_bytes(dir + "/" + c.written), fake_region);
            continue;
        }
        EXPECT_EQ(run.status, exit_output_failed) << run.err;
        const std::string line = single_error_line(run);
        EXPECT_NE(line.find("cannot write '" + dir + "/out.bin'"), std::string::npos) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(names_in(dir), before);
    }
#endif
}

// The file holds the environment: one that exists keeps its permissions
// (and, where the tool may set them, its owner and group); a new one gets
// what a shell's ">" would give it.
TEST(ToolOutput, OutputFileKeepsItsPermissionsAndOwner) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permissions and owners; Windows files take their folder's access rules";
#else
    namespace fs = std::filesystem;
    const std::string dir = output_dir();
    const std::string file = dir + "/image.bin";
    const std::vector<std::string> args = {
        "--ext", fake_module("fake_ok"), "--format", "raw", "--output", file};
    struct stat seen {};
    for (const mode_t mode : {0640, 0600, 0604, 0755}) {
        write_file(file, "old");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        const tool_run run = run_tool(args);
        ASSERT_EQ(run.status, exit_ok) << run.err;
        ASSERT_EQ(stat(file.c_str(), &seen), 0);
        EXPECT_EQ(seen.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(file_bytes(file), fake_region);
    }
    for (const mode_t mask : {022, 077, 002}) {
        fs::remove(file);
        const mode_t saved = umask(mask);
        const tool_run run = run_tool(args);
        umask(saved);
        ASSERT_EQ(run.status, exit_ok) << run.err;
        ASSERT_EQ(stat(file.c_str(), &seen), 0);
        EXPECT_EQ(seen.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
    if (geteuid() == 0) {
        // Root may keep another user's file theirs.
        write_file(file, "old");
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        const tool_run run = run_tool(args);
        ASSERT_EQ(run.status, exit_ok) << run.err;
        ASSERT_EQ(stat(file.c_str(), &seen), 0);
        EXPECT_EQ(seen.st_uid, 65534u);
        EXPECT_EQ(seen.st_gid, 65534u);
        EXPECT_EQ(seen.st_mode & 07777, 0640u);
    }
#endif
}

// SIGINT, SIGTERM or SIGHUP while a large region is written: the new file
// is removed, the file that was there stays as it was, and the tool ends as
// the signal ends a program.
TEST(ToolOutput, SignalDuringTheWriteRemovesTheNewFile) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "the test sends POSIX signals (SIGTERM, SIGHUP), which Windows programs do not receive";
#else
    const std::string dir = output_dir();
    const std::string file = dir + "/img.bin";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        write_file(file, "the earlier file\n");
        const std::string tool = built_program("siminfo-host");
        std::vector<std::string> words = {
            tool, "--args", "size=0x20000000", "--format", "raw", "--output", file};
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/../tool-err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Once the new file has bytes in it, the write is under way.
        bool writing = false;
        for (int tries = 0; tries < 2000 && !writing; ++tries) {
            for (const std::string &name : names_in(dir)) {
                // The file may be renamed between the listing and this look.
                std::error_code gone;
                writing =
                    writing || (name.rfind("img.bin.tmp-", 0) == 0 &&
                                std::filesystem::file_size(dir + "/" + name, gone) > 0 && !gone);
            }
            usleep(5000);
        }
        EXPECT_TRUE(writing) << "the tool wrote no new file in 10 s";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "wait status " << status << "; " << read_file(dir + "/../tool-err.txt");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"img.bin"});
        EXPECT_EQ(file_bytes(file), "the earlier file\n");
    }
#endif
}

// --output and --dtb-output naming one file, however spelt: refused
// before anything is written.
TEST(ToolOutput, OneFileForBothOutputsIsRefused) {
    const std::string dir = output_dir();
    const std::string tree = dir + "/in.dtb";  // not read: the refusal comes first
    const std::string region = dir + "/region.bin";
    write_file(region, "the earlier file\n");
    std::vector<std::string> other_names = {
        dir + "/./region.bin",
        dir + "/../" + std::filesystem::path(dir).filename().string() + "/region.bin"};
#if !defined(_WIN32)
    std::filesystem::create_symlink("region.bin", dir + "/link.bin");
    other_names.push_back(dir + "/link.bin");
#endif
    for (const std::string &other : other_names) {
        SCOPED_TRACE(other);
        const tool_run run =
            run_tool({"--format", "raw", "--output", region, "--dtb", tree, "--dtb-output", other});
        EXPECT_EQ(run.status, exit_usage) << run.err;
        EXPECT_NE(run.err.find("--dtb-output and --output name the same file"), std::string::npos)
            << run.err;
        EXPECT_EQ(file_bytes(region), "the earlier file\n");
    }
}

// A signal while the tool waits to open a pipe that has no reader ends it,
// as it would end a program that waits for nothing.
TEST(ToolOutput, SignalWhileWaitingForAPipesReaderEndsTheTool) {
#if defined(_WIN32)
    GTEST_SKIP() << "the test makes a named pipe and sends POSIX signals";
#else
    const std::string dir = output_dir();
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string tool = built_program("siminfo-host");
        std::vector<std::string> words = {tool, "--format", "raw", "--output", fifo};
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // Once it waits in open(2), the signal must end it; before it waits,
        // the signal ends it too. Either way it must not wait for a reader.
        usleep(200000);
        kill(pid, signal);
        int status = 0;
        pid_t ended = 0;
        for (int tries = 0; tries < 500 && ended == 0; ++tries) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0) {
                usleep(10000);
            }
        }
        if (ended == 0) {
            // Still waiting: a reader lets it finish, so that the test ends.
            const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(reader);
            FAIL() << "the tool went on waiting for the pipe's reader after the signal";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
    }
#endif
}

// A user who may write the file but not its folder: the new file cannot be
// made beside it, and the message says where and why. Run as root, the test
// runs the tool as the user nobody (setpriv), since root may write anywhere.
TEST(ToolOutput, UnwritableFolderIsNamedWithTheReplacement) {
#if defined(_WIN32)
    GTEST_SKIP() << "the test makes a folder unwritable with POSIX permissions";
#else
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/siminfo-folder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/image.bin";
    write_file(file, "old");
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // The tool and the module, copied where the user nobody reaches them
    // (the build tree may lie in a folder only its owner may enter).
    char tools_pattern[] = "/tmp/siminfo-tools-XXXXXX";
    ASSERT_NE(mkdtemp(tools_pattern), nullptr);
    const std::string tools = tools_pattern;
    ASSERT_EQ(chmod(tools.c_str(), 0755), 0);
    const std::string tool = tools + "/siminfo-host";
    const std::string module = tools + "/fake_ok.so";
    fs::copy_file(built_program("siminfo-host"), tool);
    fs::copy_file(fake_module("fake_ok"), module);
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    ASSERT_EQ(chmod(module.c_str(), 0755), 0);
    std::vector<std::string> command = {tool, "--ext", module, "--format", "raw", "--output", file};
    std::string program = command[0];
    if (geteuid() == 0) {
        program = "/usr/bin/setpriv";
        command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        const program_result probe = run_program(
            program, {"--reuid=65534", "--regid=65534", "--clear-groups", command[3], "--version"});
        if (!probe.started || probe.exit_code != 0) {
            chmod(dir.c_str(), 0755);
            fs::remove_all(dir);
            fs::remove_all(tools);
            GTEST_SKIP() << "the user nobody cannot run the built tool here (setpriv: " << probe.err
                         << "), so the folder cannot be made unwritable to it";
        }
    } else {
        command.erase(command.begin());
    }
    const program_result result = run_program(program, command);
    chmod(dir.c_str(), 0755);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, exit_output_failed) << result.err;
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("cannot write '" + file + "': Permission denied"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("renaming a new file into its folder '" + dir + "'"), std::string::npos)
        << lines[0];
    EXPECT_EQ(file_bytes(file), "old");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"image.bin"});
    fs::remove_all(dir);
    fs::remove_all(tools);
#endif
}

#if !defined(_WIN32)
// What --help lists (tool_docs.h).
static documented help_of_tool() {
    const tool_run run = run_tool({"--help"});
    EXPECT_EQ(run.status, exit_ok) << run.err;
    return from_help(text_of(run.out));
}
#endif

// The manual page, docs/siminfo-host.1.in, names the options --help names
// and gives the exit statuses --help gives, with the same meanings.
TEST(ToolDocs, ManualPageMatchesHelp) {
#if defined(_WIN32)
    GTEST_SKIP() << "the manual page is the same for every build; the Linux builds check it";
#else
    const documented page =
        from_manual_page(std::string(SIMINFO_SOURCE_DIR) + "/docs/siminfo-host.1.in");
    const documented help = help_of_tool();
    EXPECT_GE(help.options.size(), 9u);
    EXPECT_EQ(page.options, help.options);
    EXPECT_EQ(page.statuses, help.statuses);
#endif
}

// The exit status table of the documentation, docs/hosts/siminfo-host.md, lists what
// --help lists: the same numbers with the same meanings (the page marks
// code with backquotes; --help wraps long lines).
TEST(ToolDocs, ExitStatusTableMatchesHelp) {
#if defined(_WIN32)
    GTEST_SKIP() << "the documentation is the same for every build; the Linux builds check it";
#else
    const std::map<int, std::string> documented =
        from_status_table(std::string(SIMINFO_SOURCE_DIR) + "/docs/hosts/siminfo-host.md");
    const std::map<int, std::string> helped = help_of_tool().statuses;
    EXPECT_EQ(helped.size(), sizeof exit_statuses / sizeof exit_statuses[0]);
    EXPECT_EQ(documented, helped);
#endif
}
