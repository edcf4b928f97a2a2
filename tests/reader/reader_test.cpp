// The target-side reader on regions that the real module builds, read out
// through the descriptor into a buffer. The buffers end right before a page
// that cannot be read, so a read past base + size stops the test.
#include "guarded_bytes.h"
#include "reader_c.h"
#include "siminfo_reader.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace siminfo_test;
using siminfo_reader_test::guarded_bytes;

namespace {

std::vector<uint8_t> bytes_of(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string text_of(const siminfo_region &region, const siminfo_entry &run) {
    std::string text;
    for (uint32_t i = 0; i < run.length; ++i) {
        text.push_back(static_cast<char>(region.base[run.offset + i]));
    }
    return text;
}

std::vector<std::string> reader_entries(const siminfo_region &region) {
    std::vector<std::string> entries;
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(&region, &cursor, &entry)) {
        EXPECT_EQ(cursor, entry.offset + entry.length + 1);
        entries.push_back(text_of(region, entry));
    }
    return entries;
}

// The value of entry `name` through the reader, or "<absent>".
std::string find_value(const siminfo_region &region, const char *name) {
    siminfo_entry value;
    if (!siminfo_find(&region, name, &value)) {
        return "<absent>";
    }
    return text_of(region, value);
}

// The same through the C99 build of the reader (which also asks
// siminfo_present first).
std::string c_find_value(const guarded_bytes &bytes, const char *name) {
    char buffer[512];
    const uint32_t length = reader_c_get(bytes.data(), bytes.size(), name, buffer, sizeof buffer);
    return length == 0xFFFFFFFFu ? "<absent>" : std::string(buffer, length);
}

// Binds the module once per test (the environment it sees is the one at
// load) and reads out the regions that create builds.
class Reader : public ::testing::Test {
  protected:
    void SetUp() override {
        // A name that is a prefix of another, before and after it.
        set_env("SIMINFO_LONGER_NAME", "long");
        set_env("SIMINFO_LONGER", "short");
        set_env("SIMINFO_X", "x");
        set_env("SIMINFO_XY", "xy");
        set_env("SIMINFO_EQ", "a=b=c");
        module_ = load_module();
        ASSERT_NE(module_, nullptr);
        desc_ = module_->bind(host_.services(), 1);
    }

    // The region that create(args) builds, as the target reads it.
    std::vector<uint8_t> region(const char *args) {
        EXPECT_EQ(desc_->create(args), 1);
        host_.maps.clear();
        desc_->setup();
        if (host_.maps.size() != 1) {
            ADD_FAILURE() << "setup did not map the region once";
            return {};
        }
        return read_bytes(desc_, 0, static_cast<uint32_t>(host_.maps[0].size));
    }

    recording_host host_;
    std::unique_ptr<siminfo_host::extension_module> module_;
    vorn_ext_desc *desc_ = nullptr;
};

TEST_F(Reader, IteratesEntriesInBlockOrder) {
    const std::vector<uint8_t> bytes = region("size=0x1000,x=1");
    const guarded_bytes guarded(bytes);
    const std::vector<std::string> entries = reader_entries(guarded.region());
    // The same list as the test host's own byte-by-byte walk.
    EXPECT_EQ(entries, read_entries(desc_, 0x1000));
    ASSERT_GE(entries.size(), 7u);
    EXPECT_EQ(entries[0], "_EXTARGS=size=0x1000,x=1");
    EXPECT_EQ(entries[1], "_SIMPID=" + std::to_string(process_id()));
    EXPECT_EQ(reader_c_count(guarded.data(), guarded.size()), entries.size());
}

TEST_F(Reader, FindsEntriesByExactName) {
    const guarded_bytes guarded(region("size=0x10000"));
    const siminfo_region r = guarded.region();
    const struct {
        const char *name;
        std::string value;
    } cases[] = {
        {"SIMINFO_LONGER", "short"},
        {"SIMINFO_LONGER_NAME", "long"},
        {"SIMINFO_LONGER_", "<absent>"},
        {"SIMINFO_LONGE", "<absent>"},
        {"SIMINFO_X", "x"},
        {"SIMINFO_XY", "xy"},
        {"SIMINFO_XYZ", "<absent>"},
        {"SIMINFO_EQ", "a=b=c"},  // the name ends at the first '='
        {"SIMINFO_EQ=a", "<absent>"},
        {"SIMINFO_EQ=a=b", "<absent>"},
        {"", "<absent>"},
        {"_SIMPI", "<absent>"},
        {"_SIMPID", std::to_string(process_id())},
        {"_EXTARGS", "size=0x10000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(find_value(r, c.name), c.value) << "name '" << c.name << "'";
        EXPECT_EQ(c_find_value(guarded, c.name), c.value) << "C99 build, name '" << c.name << "'";
    }
}

TEST_F(Reader, ReadsProcessIdAndArguments) {
    const guarded_bytes guarded(region("size=0x400,note=a b"));
    const siminfo_region r = guarded.region();
    uint32_t pid = 0;
    ASSERT_TRUE(siminfo_pid(&r, &pid));
    EXPECT_EQ(pid, process_id());
    siminfo_entry args;
    ASSERT_TRUE(siminfo_args(&r, &args));
    EXPECT_EQ(text_of(r, args), "size=0x400,note=a b");

    // A long argument text arrives cut to its first 246 bytes.
    const std::string long_args = "size=0x1000," + std::string(300, 'a');
    const guarded_bytes cut(region(long_args.c_str()));
    const siminfo_region rc = cut.region();
    ASSERT_TRUE(siminfo_args(&rc, &args));
    EXPECT_EQ(text_of(rc, args), long_args.substr(0, 246));
    EXPECT_TRUE(siminfo_pid(&rc, &pid));
}

// siminfo_pid on hand-made regions: a _SIMPID value is read only when it is
// one or more decimal digits whose number fits in 32 bits; anything else is
// refused and leaves *pid as it was.
TEST(ReaderPid, AcceptsOnlyDecimalNumbersThatFit) {
    const uint32_t untouched = 0xA5A5A5A5u;
    const struct {
        std::string value;
        bool accepted;
        uint32_t pid;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"007", true, 7},
        {"4294967290", true, 4294967290u},
        {"4294967295", true, 4294967295u},
        // Empty.
        {"", false, 0},
        // Not digits, or digits with something else.
        {"12a", false, 0},
        {"a12", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"1.0", false, 0},
        {"1=2", false, 0},
        {"/", false, 0},          // the byte below '0'
        {":", false, 0},          // the byte above '9'
        {"1\xd9\xa1", false, 0},  // a digit outside ASCII (UTF-8)
        {"\xb0", false, 0},       // '0' with its top bit set
        // Past 0xFFFFFFFF, however far: no wrap-around.
        {"4294967296", false, 0},
        {"4294967299", false, 0},
        {"4294967300", false, 0},
        {"42949672950", false, 0},
        {"18446744073709551617", false, 0},  // 2^64 + 1
        {"99999999999999999999999999", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("_SIMPID=" + c.value);
        // As the extension lays it out: after _EXTARGS, ended by an empty string.
        const guarded_bytes guarded(bytes_of(std::string("_EXTARGS=x\0_SIMPID=", 19) + c.value +
                                             std::string("\0A=1\0\0", 6)));
        const siminfo_region r = guarded.region();
        ASSERT_EQ(find_value(r, "_SIMPID"), c.value);
        uint32_t pid = untouched;
        EXPECT_EQ(siminfo_pid(&r, &pid) != 0, c.accepted);
        EXPECT_EQ(pid, c.accepted ? c.pid : untouched);
    }

    // No _SIMPID entry at all, only names that begin like it.
    const guarded_bytes absent(bytes_of(std::string("_SIMPIDX=1\0_SIMPI=2\0_SIMPID\0\0", 29)));
    const siminfo_region r = absent.region();
    uint32_t pid = untouched;
    EXPECT_FALSE(siminfo_pid(&r, &pid));
    EXPECT_EQ(pid, untouched);
}

TEST_F(Reader, NoArgumentTextMeansNoArgs) {
    const guarded_bytes guarded(region(nullptr));
    const siminfo_region r = guarded.region();
    siminfo_entry args;
    EXPECT_FALSE(siminfo_args(&r, &args));
    EXPECT_TRUE(siminfo_present(&r));
    uint32_t pid = 0;
    EXPECT_TRUE(siminfo_pid(&r, &pid));
    EXPECT_EQ(pid, process_id());
}

TEST_F(Reader, TellsWhetherARegionIsPresent) {
    // Regions the module builds: with arguments (it starts with _EXTARGS=),
    // without (_SIMPID=), and too small for any entry (all zero).
    const guarded_bytes with_args(region("size=0x100"));
    const guarded_bytes too_small(region("size=8"));
    const guarded_bytes empty(region("size=0"));
    ASSERT_EQ(too_small.size(), 8u);
    ASSERT_EQ(empty.size(), 0u);
    const siminfo_region args_region = with_args.region();
    EXPECT_TRUE(siminfo_present(&args_region));
    const siminfo_region small_region = too_small.region();
    const siminfo_region empty_region = empty.region();
    EXPECT_FALSE(siminfo_present(&small_region));
    EXPECT_FALSE(siminfo_present(&empty_region));
    uint32_t pid = 0;
    EXPECT_FALSE(siminfo_pid(&small_region, &pid));
    EXPECT_EQ(reader_c_count(too_small.data(), too_small.size()), 0u);
    EXPECT_EQ(reader_c_count(empty.data(), empty.size()), 0u);

    // Hand-made regions that end right after the text tested, or in it.
    const struct {
        std::string bytes;
        bool present;
    } cases[] = {
        {"_SIMPID=", true},   {"_EXTARGS=", true}, {"_SIMPID", false},
        {"_EXTARGS", false},  {"_SIMPIDX", false}, {"_EXTARGSX", false},
        {"_simpid=1", false}, {"", false},         {std::string("\0_SIMPID=", 9), false},
    };
    for (const auto &c : cases) {
        const guarded_bytes guarded(bytes_of(c.bytes));
        const siminfo_region r = guarded.region();
        EXPECT_EQ(siminfo_present(&r) != 0, c.present) << "'" << c.bytes << "'";
    }
}

// Every prefix of a real region, each ending at the guard page: as if the
// region had been mapped shorter, with no closing empty string. The reader
// sees exactly the entries whose NUL lies inside, and reads nothing beyond.
TEST_F(Reader, NeverReadsPastTheRegionsEnd) {
    const std::vector<uint8_t> bytes = region("size=0x100,x");
    const guarded_bytes whole(bytes);
    const std::vector<std::string> all = reader_entries(whole.region());
    ASSERT_GE(all.size(), 2u);
    const std::string first_name = "_EXTARGS";
    const std::string pid_text = std::to_string(process_id());

    for (uint32_t n = 0; n <= bytes.size(); ++n) {
        const guarded_bytes cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        const siminfo_region r = cut.region();
        std::vector<std::string> expected;
        uint32_t end = 0;
        for (const std::string &entry : all) {
            end += static_cast<uint32_t>(entry.size()) + 1;
            if (end > n) {
                break;
            }
            expected.push_back(entry);
        }
        EXPECT_EQ(reader_entries(r), expected) << "region cut to " << n << " bytes";
        EXPECT_EQ(reader_c_count(cut.data(), cut.size()), expected.size());

        siminfo_entry value;
        EXPECT_EQ(siminfo_args(&r, &value) != 0, expected.size() >= 1) << n;
        uint32_t pid = 0;
        const bool has_pid = expected.size() >= 2;
        EXPECT_EQ(siminfo_pid(&r, &pid) != 0, has_pid) << n;
        if (has_pid) {
            EXPECT_EQ(std::to_string(pid), pid_text);
        }
        EXPECT_EQ(find_value(r, "SIMINFO_NOT_THERE"), "<absent>");
        EXPECT_EQ(siminfo_present(&r) != 0, n >= first_name.size() + 1) << n;
    }

    // Filled full, without a single NUL.
    const guarded_bytes full(std::vector<uint8_t>(64, 'A'));
    const siminfo_region r = full.region();
    EXPECT_TRUE(reader_entries(r).empty());
    EXPECT_EQ(find_value(r, "AAAA"), "<absent>");
    EXPECT_FALSE(siminfo_present(&r));
}

TEST_F(Reader, CopyCutsToTheBufferAndReportsTheFullLength) {
    const guarded_bytes guarded(region("size=0x10000"));
    const siminfo_region r = guarded.region();
    siminfo_entry value;
    ASSERT_TRUE(siminfo_find(&r, "SIMINFO_EQ", &value));  // "a=b=c"
    const struct {
        uint32_t capacity;
        std::string text;
    } cases[] = {{1, ""}, {2, "a"}, {5, "a=b="}, {6, "a=b=c"}, {64, "a=b=c"}};
    for (const auto &c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(siminfo_copy(&r, &value, buffer, c.capacity), 5u);
        EXPECT_EQ(std::string(buffer), c.text) << "capacity " << c.capacity;
        EXPECT_EQ(buffer[c.text.size() + 1], '#') << "wrote past the NUL";
    }
    // No room at all: nothing is written.
    char untouched = '#';
    EXPECT_EQ(siminfo_copy(&r, &value, &untouched, 0), 5u);
    EXPECT_EQ(untouched, '#');
}

// siminfo_environ on hand-made regions: which entries it places, that it
// ends the list with a null pointer, writes nothing past it, and points into
// the region itself (the guard page stops a read past the end).
TEST(ReaderEnviron, PlacesTheCompleteEntriesAndEndsTheList) {
    using entries = std::vector<std::string>;
    const struct {
        const char *what;
        std::string bytes;
        uint32_t capacity;
        entries placed;
    } cases[] = {
        {"entries and the closing empty string", std::string("A=1\0B=2\0\0", 9), 8, {"A=1", "B=2"}},
        {"no closing empty string, last NUL at the end", std::string("A=1\0", 4), 8, {"A=1"}},
        {"an entry cut by the region's end", std::string("A=1\0B=2", 7), 8, {"A=1"}},
        {"a region of one cut entry", "NO_NUL_AT_ALL", 8, {}},
        {"an entry without '='", std::string("NOEQ\0A=1\0\0", 10), 8, {"NOEQ", "A=1"}},
        {"more entries than room", std::string("A\0B\0C\0\0", 7), 3, {"A", "B"}},
        {"capacity 1: only the null pointer", std::string("A=1\0\0", 5), 1, {}},
        {"an empty region", "", 8, {}},
        {"a region of zeros", std::string(16, '\0'), 8, {}},
    };
    for (const auto &c : cases) {
        const guarded_bytes guarded(bytes_of(c.bytes));
        const siminfo_region r = guarded.region();
        static char mark;
        char *const sentinel = &mark;
        std::vector<char *> envp(c.capacity + 2, sentinel);
        const uint32_t count = siminfo_environ(&r, envp.data(), c.capacity);
        ASSERT_EQ(count, c.placed.size()) << c.what;
        entries got;
        for (uint32_t i = 0; i < count; ++i) {
            const auto *at = reinterpret_cast<const volatile unsigned char *>(envp[i]);
            EXPECT_TRUE(at >= guarded.data() && at < guarded.data() + guarded.size())
                << c.what << ": entry " << i << " does not point into the region";
            got.emplace_back(envp[i]);
        }
        EXPECT_EQ(got, c.placed) << c.what;
        EXPECT_EQ(envp[count], nullptr) << c.what;
        EXPECT_EQ(envp[count + 1], sentinel) << c.what << ": written past the null pointer";
        // The C99 build places the same.
        std::vector<char *> c_envp(c.capacity + 1, sentinel);
        EXPECT_EQ(reader_c_environ(guarded.data(), guarded.size(), c_envp.data(), c.capacity),
                  count)
            << c.what;
    }
    // Capacity 0 writes nothing at all.
    const guarded_bytes guarded(bytes_of(std::string("A=1\0\0", 5)));
    const siminfo_region r = guarded.region();
    char *untouched = reinterpret_cast<char *>(&untouched);
    EXPECT_EQ(siminfo_environ(&r, &untouched, 0), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<char *>(&untouched));
}

// On the module's own region the list is every entry the walk finds, and a
// lookup over it, as getenv() does, finds the host's variables.
TEST_F(Reader, EnvironListsEveryEntryOfTheModulesRegion) {
    const guarded_bytes guarded(region("size=0x1000,x=1"));
    const siminfo_region r = guarded.region();
    const std::vector<std::string> walked = reader_entries(r);
    std::vector<char *> envp(walked.size() + 1);
    ASSERT_EQ(siminfo_environ(&r, envp.data(), static_cast<uint32_t>(envp.size())), walked.size());
    std::vector<std::string> listed(envp.begin(), envp.end() - 1);
    EXPECT_EQ(listed, walked);
    const auto lookup = [&envp](const std::string &name) -> std::string {
        for (char **entry = envp.data(); *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, name.c_str(), name.size()) == 0 &&
                (*entry)[name.size()] == '=') {
                return *entry + name.size() + 1;
            }
        }
        return "<absent>";
    };
    EXPECT_EQ(lookup("SIMINFO_EQ"), "a=b=c");
    EXPECT_EQ(lookup("SIMINFO_LONGER"), "short");
    EXPECT_EQ(lookup("_EXTARGS"), "size=0x1000,x=1");
    EXPECT_EQ(lookup("_SIMPID"), std::to_string(process_id()));
}

}  // namespace
