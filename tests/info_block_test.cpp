// The bytes behind the region: which entries are placed, in which order and
// where, with the environment under the test's control. The module copies
// the environment when it is loaded, so each test sets it before
// load_module() and gives the process its own back right after.
#include "block_image.h"
#include "process_control.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace siminfo_test;

namespace {

constexpr uint32_t handle = 42;

using module_ptr = std::unique_ptr<siminfo_host::extension_module>;

// Loads the module while the process's environment is exactly `entries`.
module_ptr load_with_environment(const std::vector<std::string> &entries) {
    scoped_environment env(entries);
    return load_module();
}

size_t pid_digits() {
    return std::to_string(process_id()).size();
}

// The example layout: argument text "debug", then the process id, then the
// environment A=1 and PATH=/bin. With a 4-digit id the entries sit at
// offsets 0, 15, 28 and 32; each extra digit moves the later two by one.
TEST(InfoBlock, ExampleLayout) {
    auto module = load_with_environment({"A=1", "PATH=/bin"});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create("debug"), 1);

    const std::string image = read_image(desc, 0, 0x4000);
    const size_t shift = pid_digits() - 4;
    EXPECT_EQ(image.substr(0, 15), std::string("_EXTARGS=debug\0", 15));
    EXPECT_EQ(image.substr(15, 13 + shift), simpid_entry() + '\0');
    EXPECT_EQ(image.substr(28 + shift, 4), std::string("A=1\0", 4));
    EXPECT_EQ(image.substr(32 + shift, 10), std::string("PATH=/bin\0", 10));
    EXPECT_EQ(image, packed_image({"_EXTARGS=debug", simpid_entry(), "A=1", "PATH=/bin"}, 0x4000))
        << "every byte after the last entry is zero";
}

// The same layout in a block of 0x40 bytes: the list ends well before the
// block does and the rest is zero.
TEST(InfoBlock, SmallBlockHoldsTheSameEntries) {
    auto module = load_with_environment({"A=1", "PATH=/bin"});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create("size=0x40"), 1);
    EXPECT_EQ(read_image(desc, 0, 0x40),
              packed_image({"_EXTARGS=size=0x40", simpid_entry(), "A=1", "PATH=/bin"}, 0x40));
}

// Entries are taken as stored and in order, except those whose first
// character is "=" and empty strings (which would end the list early).
// What the environment holds later is not seen: neither variables the host
// sets after loading the module nor edits to the strings it captured.
// (On Windows a process can set only NAME=value entries, so there the list
// has none without "=", and those that begin with "=" are not set at all.)
TEST(InfoBlock, EnvironmentIsTheOneCapturedAtLoad) {
#if defined(_WIN32)
    const std::vector<std::string> odd = {};
#else
    const std::vector<std::string> odd = {"NO_EQUALS_SIGN"};
#endif
    module_ptr module;
    {
        std::vector<std::string> entries = {"=C:=C:\\work", "A=1", "==odd", "B=two=2", "=", "",
                                            "EMPTY="};
        entries.insert(entries.end(), odd.begin(), odd.end());
        entries.push_back("Z=last");
        scoped_environment env(entries);
        module = load_module();
        ASSERT_NE(module, nullptr);
        env.rewrite(1, "A=9");
    }
    set_env("SIMINFO_SET_AFTER_LOAD", "1");
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create(""), 1);
    std::vector<std::string> expected = {simpid_entry(), "A=1", "B=two=2", "EMPTY="};
    expected.insert(expected.end(), odd.begin(), odd.end());
    expected.push_back("Z=last");
    EXPECT_EQ(read_image(desc, 0, 0x4000), packed_image(expected, 0x4000));
    set_env("SIMINFO_SET_AFTER_LOAD", nullptr);
}

// The same through the process's real environment, as a host changes it.
TEST(InfoBlock, LaterChangesToTheRealEnvironmentAreNotSeen) {
    set_env("SIMINFO_SET_BEFORE_LOAD", "before");
    std::vector<std::string> expected = {simpid_entry()};
    for (const std::string &entry : process_environment()) {
        if (entry[0] != '=') {
            expected.push_back(entry);
        }
    }
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    set_env("SIMINFO_SET_BEFORE_LOAD", "changed");
    set_env("SIMINFO_SET_AFTER_LOAD", "1");

    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create("size=0x100000"), 1);
    const std::vector<std::string> entries = read_entries(desc, 0x100000);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "_EXTARGS=size=0x100000");
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.end()), expected);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "SIMINFO_SET_BEFORE_LOAD=before"),
              entries.end());
}

// The fit rule at its boundary. The argument text "size=0xNNN" (three digits)
// and the process id come first, then A=1; LONG_ENTRY (80 characters) is
// next, with `room` bytes left for it, and B=2 last. An entry of n
// characters is placed only when n + 2 bytes are left: its NUL must not land
// on the block's last byte. A shorter entry after one that did not fit may
// still be placed.
struct fit_case {
    const char *name;
    uint32_t room;  // bytes left where LONG_ENTRY would go
    bool long_placed;
    bool short_placed;
};

void PrintTo(const fit_case &c, std::ostream *out) {
    *out << c.room << " bytes of room";
}

class FitRule : public ::testing::TestWithParam<fit_case> {};

TEST_P(FitRule, EntryIsPlacedOnlyWithItsNulBeforeTheLastByte) {
    const fit_case &c = GetParam();
    const std::string long_entry = "LONG_ENTRY=" + std::string(69, 'x');
    ASSERT_EQ(long_entry.size(), 80u);
    auto module = load_with_environment({"A=1", long_entry, "B=2"});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);

    // "_EXTARGS=size=0xNNN" + NUL, the id entry + NUL, "A=1" + NUL.
    const uint32_t before = 20 + static_cast<uint32_t>(simpid_entry().size()) + 1 + 4;
    const uint32_t size = before + c.room;
    ASSERT_LE(size, 0xFFFu);
    char args[16];
    std::snprintf(args, sizeof args, "size=0x%03x", static_cast<unsigned>(size));
    ASSERT_EQ(std::string(args).size(), 10u);
    ASSERT_EQ(desc->create(args), 1);

    std::vector<std::string> expected = {std::string("_EXTARGS=") + args, simpid_entry(), "A=1"};
    if (c.long_placed) {
        expected.push_back(long_entry);
    }
    if (c.short_placed) {
        expected.push_back("B=2");
    }
    const std::string image = read_image(desc, 0, size);
    EXPECT_EQ(image, packed_image(expected, size));
    EXPECT_EQ(image.back(), '\0');
}

const fit_case fit_cases[] = {
    {"NulOnLastByte", 81, false, true},        // n + 1: left out; B=2 fits after A=1
    {"NulBeforeLastByte", 82, true, false},    // n + 2: placed; 1 byte left
    {"ShortOneJustMissing", 85, true, false},  // 4 bytes left, B=2 needs 5
    {"ShortOneJustFits", 86, true, true},     {"NeitherFits", 4, false, false},
};

INSTANTIATE_TEST_SUITE_P(Boundary, FitRule, ::testing::ValuesIn(fit_cases),
                         [](const ::testing::TestParamInfo<fit_case> &info) {
                             return std::string(info.param.name);
                         });

// The default 0x4000 bytes with a larger environment: entries are placed up
// to the first that does not fit, and every later one that fits still is.
TEST(InfoBlock, LargeEnvironmentFillsWhatFits) {
    const auto big = [](char name) { return std::string(1, name) + "=" + std::string(5998, name); };
    auto module = load_with_environment({big('P'), big('Q'), big('R'), "S=1", big('T'), "U=2"});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create(nullptr), 1);
    EXPECT_EQ(read_image(desc, 0, 0x4000),
              packed_image({simpid_entry(), big('P'), big('Q'), "S=1", "U=2"}, 0x4000));
}

// The argument text is cut at 246 bytes; nothing else is ever cut.
struct args_length_case {
    size_t length;
    size_t shown;
};

void PrintTo(const args_length_case &c, std::ostream *out) {
    *out << c.length << " bytes";
}

class ArgumentText : public ::testing::TestWithParam<args_length_case> {};

TEST_P(ArgumentText, IsCutAt246Bytes) {
    const args_length_case &c = GetParam();
    auto module = load_with_environment({"A=1"});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    std::string args = "size=0x400,";
    for (size_t i = args.size(); i < c.length; ++i) {
        args.push_back(static_cast<char>('a' + i % 26));
    }
    ASSERT_EQ(args.size(), c.length);
    ASSERT_EQ(desc->create(args.c_str()), 1);
    EXPECT_EQ(read_image(desc, 0, 0x400),
              packed_image({"_EXTARGS=" + args.substr(0, c.shown), simpid_entry(), "A=1"}, 0x400));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ArgumentText,
                         ::testing::Values(args_length_case{245, 245}, args_length_case{246, 246},
                                           args_length_case{247, 246}, args_length_case{300, 246}),
                         [](const ::testing::TestParamInfo<args_length_case> &info) {
                             return "Length" + std::to_string(info.param.length);
                         });

// A 300-byte argument text makes a 255-character entry; the id follows it
// at offset 256.
TEST(InfoBlock, LongArgumentTextEntryIs255Characters) {
    auto module = load_with_environment({});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    const std::string args = "debug," + std::string(294, 'z');
    ASSERT_EQ(desc->create(args.c_str()), 1);
    const std::vector<std::string> entries = read_entries(desc, 0x4000);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].size(), 255u);
    EXPECT_EQ(read_image(desc, 256, 8), "_SIMPID=");
}

// No argument text and no environment: the id alone, then zeros.
TEST(InfoBlock, EmptyEnvironmentLeavesTheIdAlone) {
    auto module = load_with_environment({});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    for (const char *args : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(args == nullptr ? "null" : "empty");
        ASSERT_EQ(desc->create(args), 1);
        EXPECT_EQ(read_image(desc, 0, 0x4000), packed_image({simpid_entry()}, 0x4000));
    }
}

// A block of 16 bytes: "_EXTARGS=size=16" is left out, the id fits when it
// has at most 6 digits, and short entries fill what room is left.
TEST(InfoBlock, SixteenByteBlock) {
    auto module = load_with_environment({"A=1", "BB=22"});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create("size=16"), 1);
    std::vector<std::string> expected;
    if (pid_digits() <= 6) {
        expected.push_back(simpid_entry());  // 9 to 15 bytes: A=1 fits only after a short id
        if (pid_digits() <= 2) {
            expected.push_back("A=1");
        }
    } else {
        expected = {"A=1", "BB=22"};
    }
    EXPECT_EQ(read_image(desc, 0, 16), packed_image(expected, 16));
}

// A size of 0 is no failure: an empty block, mapped as 0 bytes, that reads
// as zeros; a later create builds a real one again.
TEST(InfoBlock, SizeZeroIsAnEmptyBlock) {
    auto module = load_with_environment({"A=1"});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create("size=0"), 1);
    desc->setup();
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].size, 0u);
    EXPECT_EQ(read_image(desc, 0, 8), std::string(8, '\0'));

    ASSERT_EQ(desc->create("size=0x40"), 1);
    EXPECT_EQ(read_image(desc, 0, 0x40),
              packed_image({"_EXTARGS=size=0x40", simpid_entry(), "A=1"}, 0x40));
}

// The process id is asked at every build and written in decimal without
// leading zeros.
TEST(InfoBlock, ProcessIdIsDecimal) {
    auto module = load_with_environment({});
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create(nullptr), 1);
    const std::vector<std::string> entries = read_entries(desc, 0x4000);
    ASSERT_EQ(entries.size(), 1u);
    const std::string digits = entries[0].substr(8);
    ASSERT_FALSE(digits.empty());
    EXPECT_NE(digits[0], '0');
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(std::strtoul(digits.c_str(), nullptr, 10), process_id());
}

}  // namespace
