// The argument string given to create: where the region lies, how large it
// is, whether debug output is on, and which argument text the region shows.
// Base and size are observed where a host sees them, in map_region.
#include "block_image.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace siminfo_test;

namespace {

constexpr uint32_t handle = 0x0D15EA5Eu;
constexpr uint64_t default_base = 0xF0000000u;
constexpr uint64_t default_size = 0x4000u;

struct option_case {
    const char *name;
    const char *args;  // may be null
    uint64_t base;
    uint64_t size;
    bool debug;
};

std::ostream &operator<<(std::ostream &out, const option_case &c) {
    return out << (c.args != nullptr ? "\"" + std::string(c.args) + "\"" : "null");
}

class OptionString : public module_param_test<option_case> {};

// create, then setup: map_region shows base and size, and setup's own trace
// line reaches the host only when debug output is on.
TEST_P(OptionString, SettlesBaseSizeAndDebug) {
    const option_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));

    ASSERT_EQ(desc->create(c.args), 1);
    EXPECT_TRUE(host.messages.empty()) << "create traces nothing";
    EXPECT_NE(desc->setup(), 0);

    ASSERT_EQ(host.maps.size(), 1u);
    const map_call &map = host.maps[0];
    EXPECT_EQ(map.handle, handle);
    EXPECT_EQ(map.base, c.base) << std::hex << "base 0x" << map.base << ", expected 0x" << c.base;
    EXPECT_EQ(map.size, c.size) << std::hex << "size 0x" << map.size << ", expected 0x" << c.size;
    EXPECT_EQ(map.flags, 0u);
    EXPECT_EQ(map.reserved, 0u);

    if (c.debug) {
        ASSERT_EQ(host.messages.size(), 1u) << "debug should be on";
        EXPECT_EQ(host.messages[0].text, "vorn_ext_setup called\n");
    } else {
        EXPECT_TRUE(host.messages.empty()) << "debug should be off";
    }
}

constexpr uint64_t saturated = 0xFFFFFFFFu;

const option_case option_cases[] = {
    // No options at all.
    {"Null", nullptr, default_base, default_size, false},
    {"Empty", "", default_base, default_size, false},
    {"CommasOnly", ",,,", default_base, default_size, false},
    {"UnknownTokens", "verbose,log,sizes=1,basement=2", default_base, default_size, false},
    // Numbers in every base.
    {"HexAndDecimal", "base=0x80000000,size=256", 0x80000000u, 0x100, false},
    {"Octal", "size=010", default_base, 8, false},
    {"OctalStopsAtEight", "size=08", default_base, 0, false},
    {"UpperCaseHexPrefix", "base=0XaBc", 0xABC, default_size, false},
    {"OctalBase", "base=0777", 0x1FF, default_size, false},
    {"HexPrefixWithoutDigits", "base=0x", 0, default_size, false},
    {"HexPrefixThenNonDigit", "base=0xg1", 0, default_size, false},
    {"TrailingTextIgnored", "base=12abc,size=0x20zz", 12, 0x20, false},
    {"StopsAtBlank", "size=0x8 ,debug", default_base, 8, true},
    {"LeadingWhiteSpace", "base= \t0x20", 0x20, default_size, false},
    {"PlusSign", "base=+12", 12, default_size, false},
    {"SignThenBlank", "base=- 5", 0, default_size, false},
    {"NoDigitsBase", "base=", 0, default_size, false},
    {"NoDigitsSize", "size=abc", default_base, 0, false},
    // 32 bits, whatever the platform's long is.
    {"Largest", "base=4294967295", saturated, default_size, false},
    {"JustPastLargest", "base=4294967296", saturated, default_size, false},
    {"HexPastLargest", "base=0x100000000", saturated, default_size, false},
    {"PastSixtyFourBits", "base=99999999999999999999999", saturated, default_size, false},
    {"MinusTwo", "base=-2", 0xFFFFFFFEu, default_size, false},
    {"MinusHex", "base=-0x10", 0xFFFFFFF0u, default_size, false},
    {"MinusLargest", "base=-4294967295", 1, default_size, false},
    {"MinusPastLargest", "base=-4294967296", saturated, default_size, false},
    {"MinusZero", "base=-0", 0, default_size, false},
    // Repeated and mixed tokens: the later one wins.
    {"RepeatedSize", "size=0x1000,size=0x2000", default_base, 0x2000, false},
    {"Interleaved", "size=0x20,base=0x30,size=0x40,base=0x50", 0x50, 0x40, false},
    {"EmptyPieces", ",,,size=0x20,,,", default_base, 0x20, false},
    // Matching is by leading bytes, case-sensitive, without trimming.
    {"WrongCase", "Base=0x10,SIZE=0x10,Debug", default_base, default_size, false},
    {"BlankInFront", " base=0x10, size=0x10, debug", default_base, default_size, false},
    {"Debug", "debug", default_base, default_size, true},
    {"DebugPrefix", "debugging", default_base, default_size, true},
    {"DebugWithValue", "debug=0", default_base, default_size, true},
    {"DebugAmongCommas", ",,debug,,", default_base, default_size, true},
    {"DebugShort", "debu", default_base, default_size, false},
    {"DebugNotFirst", "xdebug", default_base, default_size, false},
    {"Everything", "base=0x1000,debug,size=0x200", 0x1000, 0x200, true},
};

INSTANTIATE_TEST_SUITE_P(Table, OptionString, ::testing::ValuesIn(option_cases),
                         [](const ::testing::TestParamInfo<option_case> &info) {
                             return std::string(info.param.name);
                         });

// Every create starts again from the default base and size; debug output,
// once on, stays on.
TEST_F(OptionString, EveryCreateStartsFromTheDefaults) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));

    struct step {
        const char *args;
        uint64_t base;
        uint64_t size;
    };
    const step steps[] = {
        {"base=0x1000,size=0x100,debug", 0x1000, 0x100},
        {nullptr, default_base, default_size},
        {"size=0x20", default_base, 0x20},
        {"base=0x10", 0x10, default_size},
        {"", default_base, default_size},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.args != nullptr ? std::string("create(\"") + s.args + "\")"
                                       : std::string("create(null)"));
        host.maps.clear();
        host.messages.clear();
        ASSERT_EQ(desc->create(s.args), 1);
        desc->setup();
        ASSERT_EQ(host.maps.size(), 1u);
        EXPECT_EQ(host.maps[0].base, s.base);
        EXPECT_EQ(host.maps[0].size, s.size);
        ASSERT_EQ(host.messages.size(), 1u) << "debug was switched off";
        EXPECT_EQ(host.messages[0].text, "vorn_ext_setup called\n");
    }
}

// The argument text the region shows: the last one that was not null, kept
// unchanged (commas and all), and none when it is empty.
TEST_F(OptionString, RegionShowsTheLastArgumentText) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));

    struct step {
        const char *args;
        std::string first_entry;
    };
    const std::string simpid = simpid_entry();
    const step steps[] = {
        {nullptr, simpid},  // nothing kept yet
        {"size=0x100,x=1,,", "_EXTARGS=size=0x100,x=1,,"},
        {nullptr, "_EXTARGS=size=0x100,x=1,,"},  // kept, though the size went back
        {"", simpid},
        {nullptr, simpid},  // the empty text is kept
        {",,,", "_EXTARGS=,,,"},
        {"Base=1, debug", "_EXTARGS=Base=1, debug"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.args != nullptr ? std::string("create(\"") + s.args + "\")"
                                       : std::string("create(null)"));
        ASSERT_EQ(desc->create(s.args), 1);
        const std::vector<std::string> entries = read_entries(desc, 0x100);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0], s.first_entry);
        if (s.first_entry != simpid) {
            ASSERT_GE(entries.size(), 2u);
            EXPECT_EQ(entries[1], simpid);
        }
    }
}

}  // namespace
