// Eight threads read (and now and then write and reset) the region at once,
// with tracing off, with a log file and with debug lines to a host sink:
// every read returns the region's bytes, and every trace line arrives whole.
// Under ThreadSanitizer (the tsan preset) any data race fails the test too.
#include "test_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned thread_count = 8;
// Must match the size=0x1000 passed to create(), because the threads spread their offsets over
// this many bytes.
constexpr uint32_t region_size = 0x1000;

// The host's sink is called from every reading thread at once: it formats
// into its own buffer and keeps only counts.
std::atomic<unsigned> sink_reads{0};
std::atomic<unsigned> sink_writes{0};
std::atomic<unsigned> sink_resets{0};
std::atomic<unsigned> sink_malformed{0};

// The %c after "called" has to pick up the newline: three conversions with '\n' in `end` show that
// both numbers and the closing text arrived. A line cut off at 127 characters loses its newline
// and counts as malformed. The setup line is accepted but not counted.
int VORN_EXT_CALL counting_sink(uint32_t, int32_t level, const char *format, va_list args) {
    char line[128];
    std::vsnprintf(line, sizeof line, format, args);
    unsigned offset = 0;
    unsigned size = 0;
    char end = 0;
    if (level != VORN_EXT_MESSAGE_LEVEL) {
        ++sink_malformed;
    } else if (std::sscanf(line, "vorn_ext_read_mem(offset=0x%x,size=0x%x) called%c", &offset,
                           &size, &end) == 3 &&
               end == '\n') {
        ++sink_reads;
    } else if (std::sscanf(line, "vorn_ext_write_mem(offset=0x%x,size=0x%x) called%c", &offset,
                           &size, &end) == 3 &&
               end == '\n') {
        ++sink_writes;
    } else if (std::strcmp(line, "vorn_ext_reset called\n") == 0) {
        ++sink_resets;
    } else if (std::strcmp(line, "vorn_ext_setup called\n") != 0) {
        ++sink_malformed;
    }
    return 0;
}

int VORN_EXT_CALL ignore_map(uint32_t, uint64_t, uint64_t, uint32_t, uint32_t) {
    return 0;
}

struct mode {
    const char *name;
    bool log_file;
    bool debug_sink;
    unsigned reads_per_thread;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the mode's name instead
// of its raw bytes.
void PrintTo(const mode &m, std::ostream *out) {
    *out << m.name;
}

// What each thread did.
struct tally {
    unsigned reads = 0;
    unsigned writes = 0;
    unsigned resets = 0;
    unsigned wrong = 0;
};

class ConcurrentCalls : public ::testing::TestWithParam<mode> {};

TEST_P(ConcurrentCalls, ReadsSeeTheRegionAndTracesStayWhole) {
    const mode &m = GetParam();
    auto module = siminfo_test::load_module();
    ASSERT_NE(module, nullptr);
    vorn_ext_host services{};
    services.message = counting_sink;
    services.map_region = ignore_map;
    vorn_ext_desc *desc = module->bind(&services, 7);

    const std::string log_path = siminfo_test::temp_dir() + "/threads.log";
    std::string args = "size=0x1000";
    if (m.log_file) {
        args += ",log=" + log_path;
    }
    if (m.debug_sink) {
        args += ",debug";
    }
    ASSERT_EQ(desc->create(args.c_str()), 1);
    ASSERT_NE(desc->setup(), 0);
    // This copy is taken before any thread starts and only read afterwards, so the threads can
    // compare against it without a lock. It is itself a traced read, which the totals below allow
    // for.
    const std::vector<uint8_t> region = siminfo_test::read_bytes(desc, 0, region_size);
    ASSERT_EQ(std::string(region.begin(), region.begin() + 9), "_EXTARGS=");

    // Sized before the threads start, so the references into it stay valid. Each thread touches
    // only its own element, which is why plain counters are enough.
    std::vector<tally> tallies(thread_count);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t) {
        // `t` is captured by value because the loop goes on changing it. Everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            tally &mine = tallies[t];
            const uint32_t sizes[] = {1, 2, 4, 8, 64};
            uint8_t buffer[64];
            const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            for (unsigned i = 0; i < m.reads_per_thread; ++i) {
                // Adding `t` gives neighbouring threads different sizes at the same step: at i =
                // 0, threads 0 to 4 read 1, 2, 4, 8 and 64 bytes.
                const uint32_t size = sizes[(i + t) % 5];
                // The modulus keeps the whole read inside the region. For 64 bytes it is 4033, so
                // the largest offset is 4032 and the read ends at 4096. With i = 100 and t = 3 the
                // size is 8 and the offset is 9739 % 4089 = 1561.
                const uint32_t offset = (i * 97 + t * 13) % (region_size - size + 1);
                desc->read_mem(offset, buffer, size);
                ++mine.reads;
                if (std::memcmp(buffer, region.data() + offset, size) != 0) {
                    ++mine.wrong;
                }
                // True at i = 0 as well, so 4000 reads per thread bring 63 writes and 8 resets
                // from each thread.
                if (i % 64 == 0) {
                    // `ones` holds 8 bytes, so a 64-byte step writes just 8. Later reads must
                    // still match the first copy.
                    desc->write_mem(offset, ones, size < 8 ? size : 8);
                    ++mine.writes;
                }
                if (i % 512 == 0) {
                    desc->reset();
                    ++mine.resets;
                }
            }
        });
    }
    // Joining comes before the tallies are added up: it makes each thread's plain counters visible
    // here.
    for (std::thread &thread : threads) {
        thread.join();
    }
    tally all;
    for (const tally &each : tallies) {
        all.reads += each.reads;
        all.writes += each.writes;
        all.resets += each.resets;
        all.wrong += each.wrong;
    }
    EXPECT_EQ(all.reads, thread_count * m.reads_per_thread);
    EXPECT_EQ(all.wrong, 0u) << "reads that did not return the region's bytes";
    EXPECT_EQ(siminfo_test::read_bytes(desc, 0, region_size), region) << "writes changed it";

    // The one read made before the threads, and the one just above.
    const unsigned reads_traced = all.reads + 2;
    // Checked before destroy(), because counting_sink does not know a destroy line and would count
    // it as malformed.
    if (m.debug_sink) {
        EXPECT_EQ(sink_malformed.load(), 0u);
        EXPECT_EQ(sink_reads.load(), reads_traced);
        EXPECT_EQ(sink_writes.load(), all.writes);
        EXPECT_EQ(sink_resets.load(), all.resets);
    } else {
        EXPECT_EQ(sink_reads.load() + sink_writes.load() + sink_malformed.load(), 0u);
    }
    desc->destroy();
    if (m.log_file) {
        // Every line whole: stdio writes each call's text under its lock.
        std::istringstream log(siminfo_test::read_file(log_path));
        unsigned reads = 0;
        unsigned writes = 0;
        unsigned resets = 0;
        unsigned other = 0;
        std::string line;
        while (std::getline(log, line)) {
            unsigned offset = 0;
            unsigned size = 0;
            char end = 0;
            // getline has removed the newline, so %c takes the "e" of "called" here, and the
            // comparison of the last 7 characters confirms the ending. The length test keeps the
            // subtraction from wrapping on short lines.
            if (std::sscanf(line.c_str(), "vorn_ext_read_mem(offset=0x%x,size=0x%x) call%c",
                            &offset, &size, &end) == 3 &&
                line.size() > 7 && line.compare(line.size() - 7, 7, " called") == 0) {
                ++reads;
            } else if (std::sscanf(line.c_str(), "vorn_ext_write_mem(offset=0x%x,size=0x%x) call%c",
                                   &offset, &size, &end) == 3 &&
                       line.size() > 7 && line.compare(line.size() - 7, 7, " called") == 0) {
                ++writes;
            } else if (line == "vorn_ext_reset called") {
                ++resets;
            } else if (line != "vorn_ext_setup called" && line != "vorn_ext_destroy called") {
                ++other;
                ADD_FAILURE() << "a broken log line: " << line;
                // One broken line ends the scan, so the totals below may then fail as well.
                break;
            }
        }
        EXPECT_EQ(other, 0u);
        EXPECT_EQ(reads, reads_traced);
        EXPECT_EQ(writes, all.writes);
        EXPECT_EQ(resets, all.resets);
    }
}

// Bounded so that a ThreadSanitizer run stays short; the untraced case
// makes more calls, since each costs little.
const mode modes[] = {
    {"TracingOff", false, false, 50000},
    {"LogFile", true, false, 4000},
    {"DebugToHostSink", false, true, 4000},
    {"LogFileAndDebugToHostSink", true, true, 2000},
};
INSTANTIATE_TEST_SUITE_P(Modes, ConcurrentCalls, ::testing::ValuesIn(modes),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
