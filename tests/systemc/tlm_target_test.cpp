// The TLM-2.0 target driven by a TLM initiator through its socket, as a
// virtual platform does: the region's bytes in both byte orders and every
// access width, the error responses, byte enables and streaming, writes,
// debug transport, DMI, trace reports and failures.
#include "tlm_support.h"

#include "test_host.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace siminfo_tlm_test;
using siminfo_systemc::tlm_target;

namespace {

// Where the region starts when the module arguments carry no `base=`;
// LoadsOfEveryWidthReadTheRegion asserts it. The scenarios add their offsets to it as 64-bit
// addresses.
constexpr uint64_t base = 0xF0000000u;
// Has to agree with the `size=0x1000` written in the argument strings below: changing one without
// the other makes the expected images and the end-of-region rows disagree with the target.
constexpr uint32_t region_size = 0x1000;
// The tests expect a served transaction to add exactly this delay, once, and a refused one to add
// none.
const sc_core::sc_time latency(10, sc_core::SC_NS);
// Platform::SetUp() puts this variable in the environment, so the region has one entry whose text
// is known whatever environment ctest was started from.
constexpr const char *probe_variable = "SIMINFO_TLM_PROBE";

// Builds a target and an initiator of `order` on a BUSWIDTH-bit bus, runs
// `scenario(initiator, target)` in the initiator's thread, then stops.
template <unsigned BUSWIDTH, typename Scenario>
int simulate(byte_order order, const std::string &args, Scenario scenario,
             siminfo_systemc::trace_sink sink = {}) {
    // The modules live on the stack of this body, so they exist from elaboration until sc_start()
    // has returned. What a scenario captures must outlive the whole call, because the sink still
    // receives the destroy line after the scenario has finished.
    return run_simulation([&] {
        // Built before the initiator, whose scenario holds a reference to it. A module that cannot
        // be used raises the error report here, in the constructor, so the lines below do not run
        // and simulate() returns 1.
        tlm_target<BUSWIDTH> target("target", module_path(), args, order, latency, sink);
        // The scenario gets the initiator as `self`, and its type depends on BUSWIDTH; that is why
        // the scenarios take their parameters as `auto &`.
        initiator<BUSWIDTH> cpu("cpu", order, [&](initiator<BUSWIDTH> &self) {
            scenario(self, target);
            // Reached even when an ASSERT_ in the scenario fails, since that returns from the
            // scenario's own lambda and not from this one.
            sc_core::sc_stop();
        });
        // Binding belongs to elaboration: it has to be done before sc_start(), which reports an
        // error for a socket left unbound.
        cpu.socket.bind(target.socket);
        sc_core::sc_start();
    });
}

// One parameter row. The name ends up both in the module arguments and in the test's name, so it
// has to stay alphanumeric; `bus_bits` needs a case in simulate() below.
struct platform {
    const char *name;
    byte_order order;
    unsigned bus_bits;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages in
// place of the struct's raw bytes.
void PrintTo(const platform &p, std::ostream *out) {
    *out << p.name;
}

template <typename Scenario>
int simulate(const platform &p, const std::string &args, Scenario scenario,
             siminfo_systemc::trace_sink sink = {}) {
    // Turns the run-time width into the template argument that the sockets need. The explicit
    // number selects the overload above, so this does not call itself. Every case instantiates the
    // scenario again for its own socket types.
    switch (p.bus_bits) {
        case 32:
            return simulate<32>(p.order, args, scenario, std::move(sink));
        case 64:
            return simulate<64>(p.order, args, scenario, std::move(sink));
        case 1024:
            return simulate<1024>(p.order, args, scenario, std::move(sink));
        default:
            // A row with a width not listed fails visibly instead of passing without a simulation;
            // the 1 is the status of a run that an error ended.
            ADD_FAILURE() << "no simulation for a bus of " << p.bus_bits << " bits";
            return 1;
    }
}

// Lets GoogleTest print a mismatch as readable text. The string is built from the iterators, so
// embedded and trailing NULs are kept and compared too.
std::string text(const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The entries of `image` up to its first empty string.
std::vector<std::string> entries_of(const std::vector<uint8_t> &image) {
    // Follows the layout of an environment block: strings, each closed by a NUL, ended by an empty
    // one. For the bytes "A=1", NUL, "B=2", NUL, NUL the walk starts at 0, goes on at 4 and stops
    // at 8.
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < image.size() && image[at] != 0) {
        const auto *start = reinterpret_cast<const char *>(image.data() + at);
        // strnlen() is bounded by what is left of the image, so an entry that lacks its NUL ends
        // at the image's end and the loop then stops.
        entries.emplace_back(start, strnlen(start, image.size() - at));
        at += entries.back().size() + 1;
    }
    return entries;
}

// (offset, size) of each write_mem trace line.
std::vector<std::pair<unsigned, unsigned>> writes_in(const std::vector<std::string> &lines) {
    // Keeps the order of the trace, which the burst checks in WritesChangeNothing compare.
    // "vorn_ext_write_mem(offset=0x11,size=0x3) called" gives (17, 3); setup, read and destroy
    // lines give nothing.
    std::vector<std::pair<unsigned, unsigned>> writes;
    for (const std::string &line : lines) {
        unsigned offset = 0;
        unsigned size = 0;
        // The result 2 means both numbers were converted. The text after the size does not
        // influence it, since sscanf counts conversions and not matched literals.
        if (std::sscanf(line.c_str(), "vorn_ext_write_mem(offset=0x%x,size=0x%x) called", &offset,
                        &size) == 2) {
            writes.emplace_back(offset, size);
        }
    }
    return writes;
}

// Runs each TEST_P below once per row of all_platforms, so a scenario must hold for both byte
// orders and for bus words of 4, 8 and 128 bytes.
class Platform : public ::testing::TestWithParam<platform> {
  protected:
    // Runs before the test body, and so before expected_region() reads the environment and before
    // simulate() loads the module. Setting the variable later could leave the two with different
    // environments. The value's blanks and its second `=` show that an entry is taken over
    // verbatim.
    void SetUp() override {
        // Taken by the module when it is loaded, during elaboration.
        siminfo_test::set_env(probe_variable, "on the bus = yes");
        // For example "size=0x1000,run=big64". These arguments are themselves the region's first
        // entry, so a test that extends them must also compute its expected image from the
        // extended string.
        args_ = std::string("size=0x1000,run=") + GetParam().name;
    }
    std::string args_;
};

// Both orders appear at every width. Whatever the host is, one row of each pair therefore sends
// its accesses unchanged and the other goes through the lane conversion of load() and store().
const platform all_platforms[] = {
    {"little32", byte_order::little, 32},
    {"big32", byte_order::big, 32},
    {"little64", byte_order::little, 64},
    {"big64", byte_order::big, 64},
    // Wider than any word the target handles at once: 128-byte bus words.
    {"little1024", byte_order::little, 1024},
    {"big1024", byte_order::big, 1024},
};
// GoogleTest accepts letters, digits and underscores in a generated name and wants the names
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Orders, Platform, ::testing::ValuesIn(all_platforms),
                         [](const auto &info) { return std::string(info.param.name); });

// Every width of load, aligned and not, and bursts of whole bus words, read
// the region's bytes in memory order; the walk finds what the host knows.
TEST_P(Platform, LoadsOfEveryWidthReadTheRegion) {
    // Built on the host's side, without the target. It holds this process's id and environment, so
    // it is valid for a simulation in the same process only.
    const std::vector<uint8_t> expected = expected_region(args_, region_size);
    const int status = simulate(GetParam(), args_, [&](auto &cpu, auto &target) {
        // A failed ASSERT_ leaves just the scenario; the checks after simulate() still run.
        ASSERT_TRUE(target.ready());
        ASSERT_EQ(target.base(), base);
        ASSERT_EQ(target.size(), region_size);
        const unsigned bus = cpu.bus_bytes;
        // `size` has to divide the region size. `burst` matters to an initiator of the other
        // order, where it selects one transaction over whole words instead of one per word.
        struct width {
            unsigned size;
            bool burst;
        };
        // Aligned loads of each width, region-wide, meet every lane.
        std::vector<width> widths = {{1, false}, {2, false}, {4, false}, {bus * 4, true}};
        // The 8-byte load needs a bus word that can hold it. The test `bus > 8` adds the full-word
        // load on the 1024-bit bus without repeating the 4-byte or 8-byte width already listed for
        // the narrower ones.
        if (bus >= 8) {
            widths.push_back({8, false});
        }
        if (bus > 8) {
            widths.push_back({bus, false});
        }
        for (const width &w : widths) {
            std::vector<uint8_t> image;
            // Because every width divides 0x1000, the last load ends exactly at the region's end
            // and the image gets 0x1000 bytes. The largest is the burst on the 1024-bit bus, 512
            // bytes, which takes 8 loads.
            for (uint32_t at = 0; at < region_size; at += w.size) {
                tlm::tlm_response_status status{};
                const std::vector<uint8_t> bytes = cpu.load(base + at, w.size, status, w.burst);
                ASSERT_EQ(status, tlm::TLM_OK_RESPONSE) << "load of " << w.size << " at " << at;
                image.insert(image.end(), bytes.begin(), bytes.end());
            }
            EXPECT_EQ(text(image), text(expected)) << w.size << "-byte loads";
        }
        // Loads that are not aligned, inside one bus word or across two.
        for (const unsigned size : {2u, 4u}) {
            // Stepping by size + 1 shifts the alignment each time: for size 4 the offsets are 1,
            // 6, 11, 16. On a 32-bit bus in the other byte order, the load at 6 becomes two
            // pieces: bytes 6 and 7 go to lane address 4, bytes 8 and 9 to lane address 10.
            for (uint32_t at = 1; at + size <= 64; at += size + 1) {
                tlm::tlm_response_status status{};
                const std::vector<uint8_t> bytes = cpu.load(base + at, size, status);
                ASSERT_EQ(status, tlm::TLM_OK_RESPONSE);
                EXPECT_EQ(text(bytes), text(std::vector<uint8_t>(expected.begin() + at,
                                                                 expected.begin() + at + size)))
                    << size << "-byte load at " << at;
            }
        }
    });
    EXPECT_EQ(status, 0);

    // The loads above are compared with `expected`, so this walk checks that image itself:
    // arguments first, then the process id, then the environment with the probe in it.
    const std::vector<std::string> entries = entries_of(expected);
    // Guards the indexing below; the third entry stands for at least one environment variable.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0], "_EXTARGS=" + args_);
    EXPECT_EQ(entries[1], "_SIMPID=" + std::to_string(siminfo_test::process_id()));
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        std::string(probe_variable) + "=on the bus = yes"),
              entries.end());
}

// Stores of every width, a burst and a byte-enabled store reach write_mem at
// the offsets of the initiator's memory, and the region does not change.
TEST_P(Platform, WritesChangeNothing) {
    // The debug option makes the module trace its calls, and the traces are how this test sees
    // where a write arrived.
    const std::string args = args_ + ",debug";
    const std::vector<uint8_t> expected = expected_region(args, region_size);
    // Filled by the sink and emptied before each store, so writes_in() sees the calls of that
    // store alone. It is declared outside the simulation because the destroy line is still
    // appended after the scenario.
    std::vector<std::string> lines;
    const int status = simulate(
        GetParam(), args,
        [&](auto &cpu, auto &) {
            struct store_case {
                uint32_t offset;
                unsigned size;
            };
            // Covers single bytes at both ends of a 32-bit word, halves, whole words, a store that
            // spans two 32-bit words (8 bytes at 8) and an odd one. The 3 bytes at 17 go to lane
            // address 16 on a 32-bit bus in the other order, yet must be traced at 17.
            const store_case stores[] = {{0, 1}, {3, 1}, {2, 2}, {4, 4}, {6, 2}, {8, 8}, {17, 3}};
            for (const store_case &s : stores) {
                lines.clear();
                EXPECT_EQ(cpu.store(base + s.offset, std::vector<uint8_t>(s.size, 0xFF)),
                          tlm::TLM_OK_RESPONSE);
                // The pieces traced cover exactly the bytes stored.
                std::vector<bool> covered(64, false);
                for (const auto &write : writes_in(lines)) {
                    for (unsigned i = 0; i < write.second; ++i) {
                        // Checked before indexing the vector. 64 entries are plenty, as the
                        // highest byte stored is 19; a write traced far from its place is reported
                        // here.
                        ASSERT_LT(write.first + i, covered.size());
                        covered[write.first + i] = true;
                    }
                }
                // Compares coverage and not the number of calls, so a store may arrive in several
                // pieces. Bytes outside the store must stay unmarked, which catches a write to the
                // wrong lane.
                for (uint32_t i = 0; i < covered.size(); ++i) {
                    EXPECT_EQ(covered[i], i >= s.offset && i < s.offset + s.size)
                        << "store of " << s.size << " at " << s.offset << ", byte " << i;
                }
            }
            // One whole bus word, and two, as a burst: each word reaches
            // write_mem whole, at its own offset.
            const unsigned bus = cpu.bus_bytes;
            for (const unsigned words : {1u, 2u}) {
                lines.clear();
                std::vector<uint8_t> word(bus * words, 0xFF);
                // Sent unconverted, which is right in both orders: a whole aligned bus word
                // occupies the same addresses either way, and the data is 0xFF throughout.
                // Starting at the second bus word makes a lost offset show.
                raw_access whole{tlm::TLM_WRITE_COMMAND, base + bus, word.data(), bus * words};
                EXPECT_EQ(cpu.send(whole).status, tlm::TLM_OK_RESPONSE);
                std::vector<std::pair<unsigned, unsigned>> expected_writes;
                for (unsigned w = 0; w < words; ++w) {
                    expected_writes.emplace_back(bus * (1 + w), bus);
                }
                // In the host's order the bytes are contiguous, so one call takes the whole burst.
                // With a 4-byte bus and two words that is (4, 8), while the other order gives (4,
                // 4) and (8, 4).
                if (cpu.order() == siminfo_systemc::host_byte_order()) {
                    expected_writes = {{bus, bus * words}};
                }
                EXPECT_EQ(writes_in(lines), expected_writes) << words << " bus words";
            }
            std::vector<uint8_t> ones(64, 0xFF);
            raw_access burst{tlm::TLM_WRITE_COMMAND, base, ones.data(), 64};
            EXPECT_EQ(cpu.send(burst).status, tlm::TLM_OK_RESPONSE);
            // Two enable bytes for 16 bytes of data: the pattern repeats, enabling the even
            // positions.
            const unsigned char enables[] = {0xFF, 0x00};
            raw_access masked{tlm::TLM_WRITE_COMMAND, base, ones.data(), 16, enables, 2};
            EXPECT_EQ(cpu.send(masked).status, tlm::TLM_OK_RESPONSE);

            // The store cases above all land in these 64 bytes, so a write that got through would
            // replace the region's text with 0xFF here.
            tlm::tlm_response_status load_status{};
            const std::vector<uint8_t> after = cpu.load(base, 64, load_status);
            EXPECT_EQ(text(after),
                      text(std::vector<uint8_t>(expected.begin(), expected.begin() + 64)));
        },
        [&](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(status, 0);
}

// Byte enables and streaming are served: disabled bytes keep the
// initiator's data, a streaming burst reads its first bytes again.
TEST_P(Platform, ServesByteEnablesAndStreaming) {
    const std::vector<uint8_t> expected = expected_region(args_, region_size);
    const int status = simulate(GetParam(), args_, [&](auto &cpu, auto &) {
        const unsigned bus = cpu.bus_bytes;
        // The region's bytes as the payload holds them: lane order within
        // each bus word for an initiator of the other byte order.
        auto lanes = [&](uint32_t from, unsigned count) {
            std::vector<uint8_t> bytes(count);
            for (unsigned i = 0; i < count; ++i) {
                const uint32_t at = from + i;
                // The single-byte case of the lane rule. On a 4-byte bus, position 9 lies in the
                // word at 8, so it holds the region's byte 8 + 3 - 1 = 10. The mask relies on the
                // bus width being a power of two.
                bytes[i] = cpu.order() == siminfo_systemc::host_byte_order()
                               ? expected[at]
                               : expected[(at & ~(bus - 1)) + bus - 1 - at % bus];
            }
            return bytes;
        };
        const unsigned char alternate[] = {0xFF, 0x00};
        const unsigned char first_of_three[] = {0xFF, 0x00, 0x00};
        // A `streaming` of 0 stands for the full length here, as it does in raw_access.
        struct row {
            const char *name;
            uint32_t offset;
            unsigned length;
            const unsigned char *enables;
            unsigned enable_length;
            unsigned streaming;
        };
        // The offsets differ between rows so that a read from the wrong place shows. Three bytes
        // of enables against even bus words make the pattern drift across the lanes.
        const row rows[] = {
            {"every other byte", 0, 16, alternate, 2, 0},
            {"one byte in three, pattern shorter than the data", 8, 24, first_of_three, 3, 0},
            {"streaming one bus word", 16, bus * 3, nullptr, 0, bus},
            {"streaming two bytes", 32, 8, nullptr, 0, 2},
            {"streaming with byte enables", 40, 12, alternate, 2, 4},
        };
        for (const row &r : rows) {
            // 0xAA marks what the target did not write; a disabled byte must still hold it after
            // the read.
            std::vector<uint8_t> data(r.length, 0xAA);
            raw_access access{
                tlm::TLM_READ_COMMAND, base + r.offset, data.data(), r.length, r.enables,
                r.enable_length,       r.streaming};
            const outcome result = cpu.send(access);
            EXPECT_EQ(result.status, tlm::TLM_OK_RESPONSE) << r.name;
            // One latency for the transaction, however many beats it has.
            EXPECT_EQ(result.delay, latency) << r.name;
            const unsigned beat = r.streaming != 0 ? r.streaming : r.length;
            const std::vector<uint8_t> beat_bytes = lanes(r.offset, beat);
            for (unsigned i = 0; i < r.length; ++i) {
                // The enable is looked up by position in the data, the region's byte by position
                // in the beat. In the last row, position 6 uses enable 0, which is on, and beat
                // byte 2: the region's byte 42 in host order, or 41 on a 32-bit bus in the other
                // order.
                const bool enabled = r.enables == nullptr || r.enables[i % r.enable_length] == 0xFF;
                EXPECT_EQ(data[i], enabled ? beat_bytes[i % beat] : 0xAA)
                    << r.name << ", byte " << i;
            }
        }
    });
    EXPECT_EQ(status, 0);
}

// transport_dbg reads as far as the region goes and writes nothing.
TEST_P(Platform, DebugTransportServesReads) {
    const std::vector<uint8_t> expected = expected_region(args_, region_size);
    const int status = simulate(GetParam(), args_, [&](auto &cpu, auto &) {
        const unsigned bus = cpu.bus_bytes;
        // Undoes the lane order of a payload sent without load()'s conversion. A tail shorter than
        // a bus word is left as it is, so the rows that are compared must serve whole words.
        auto memory_order = [&](std::vector<uint8_t> bytes) {
            if (cpu.order() != siminfo_systemc::host_byte_order()) {
                for (size_t word = 0; word + bus <= bytes.size(); word += bus) {
                    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(word),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(word + bus));
                }
            }
            return bytes;
        };
        struct row {
            const char *name;
            tlm::tlm_command command;
            uint64_t address;
            unsigned length;
            unsigned served;
        };
        // Whole bus words, which memory_order() puts back in place.
        const unsigned unit = std::max(bus, 16u);
        // A read that runs past the end is cut short and reports what it served, but one that
        // starts before the base gets nothing, although its last 8 bytes lie inside the region.
        // The write row reports 0 too.
        const row rows[] = {
            {"inside", tlm::TLM_READ_COMMAND, base + 4 * unit, 4 * unit, 4 * unit},
            {"to the end", tlm::TLM_READ_COMMAND, base + region_size - unit, unit, unit},
            {"past the end", tlm::TLM_READ_COMMAND, base + region_size - unit, 4 * unit, unit},
            {"after the region", tlm::TLM_READ_COMMAND, base + region_size, 8, 0},
            {"before the region", tlm::TLM_READ_COMMAND, base - 8, 16, 0},
            {"no length", tlm::TLM_READ_COMMAND, base, 0, 0},
            {"a write", tlm::TLM_WRITE_COMMAND, base, 16, 0},
        };
        for (const row &r : rows) {
            std::vector<uint8_t> data(r.length, 0xAA);
            EXPECT_EQ(cpu.debug(r.command, r.address, data.data(), r.length), r.served) << r.name;
            if (r.served != 0) {
                const auto from = static_cast<std::ptrdiff_t>(r.address - base);
                // Drops the part that was not served before comparing; in "past the end" that is
                // three quarters of the buffer.
                data.resize(r.served);
                EXPECT_EQ(text(memory_order(data)),
                          text(std::vector<uint8_t>(expected.begin() + from,
                                                    expected.begin() + from + r.served)))
                    << r.name;
            }
        }
        // The write row above carried 0xAA bytes for these same 16 addresses.
        tlm::tlm_response_status load_status{};
        EXPECT_EQ(text(cpu.load(base, 16, load_status)),
                  text(std::vector<uint8_t>(expected.begin(), expected.begin() + 16)))
            << "after the debug write";
    });
    EXPECT_EQ(status, 0);
}

// Every access that cannot be served gets the standard error response, adds
// no delay and leaves the data alone.
TEST(Responses, ErrorsAndIgnoredCommands) {
    const int status = simulate<32>(byte_order::little, "size=0x1000", [&](auto &cpu, auto &) {
        // Shared by all rows and as long as the longest of them, 16 bytes. It is refilled before
        // each send, so one row's result cannot show up in the next.
        unsigned char buffer[16];
        // A valid pointer used with a length of 0, which separates that error from having no byte
        // enables at all.
        const unsigned char no_enables[1] = {0xFF};
        struct row {
            const char *name;
            raw_access access;
            tlm::tlm_response_status expected;
        };
        // Two streaming rows start 4 bytes before the end with 16 bytes of data: a width of 8
        // fails, a width of 4 is served, since only the beat has to fit. "Wrapping" starts at 2^64
        // - 2, so address plus length comes to 2. With length 0, send() passes a streaming width
        // of 0 as well, so those rows also settle that the generic error wins over the burst
        // error.
        const row rows[] = {
            {"before the base",
             {tlm::TLM_READ_COMMAND, base - 4, buffer, 4},
             tlm::TLM_ADDRESS_ERROR_RESPONSE},
            {"straddling the base",
             {tlm::TLM_READ_COMMAND, base - 2, buffer, 4},
             tlm::TLM_ADDRESS_ERROR_RESPONSE},
            {"at the end",
             {tlm::TLM_READ_COMMAND, base + region_size, buffer, 4},
             tlm::TLM_ADDRESS_ERROR_RESPONSE},
            {"straddling the end",
             {tlm::TLM_READ_COMMAND, base + region_size - 2, buffer, 4},
             tlm::TLM_ADDRESS_ERROR_RESPONSE},
            {"a write straddling the end",
             {tlm::TLM_WRITE_COMMAND, base + region_size - 1, buffer, 2},
             tlm::TLM_ADDRESS_ERROR_RESPONSE},
            {"wrapping past 2^64",
             {tlm::TLM_READ_COMMAND, ~0ull - 1, buffer, 4},
             tlm::TLM_ADDRESS_ERROR_RESPONSE},
            {"streaming beat past the end",
             {tlm::TLM_READ_COMMAND, base + region_size - 4, buffer, 16, nullptr, 0, 8},
             tlm::TLM_ADDRESS_ERROR_RESPONSE},
            {"length 0", {tlm::TLM_READ_COMMAND, base, buffer, 0}, tlm::TLM_GENERIC_ERROR_RESPONSE},
            {"a write of length 0",
             {tlm::TLM_WRITE_COMMAND, base, buffer, 0},
             tlm::TLM_GENERIC_ERROR_RESPONSE},
            {"no data pointer",
             {tlm::TLM_READ_COMMAND, base, nullptr, 4},
             tlm::TLM_GENERIC_ERROR_RESPONSE},
            {"streaming width 0",
             {tlm::TLM_READ_COMMAND, base, buffer, 4, nullptr, 0, 0, true},
             tlm::TLM_BURST_ERROR_RESPONSE},
            {"byte enables of length 0",
             {tlm::TLM_READ_COMMAND, base, buffer, 4, no_enables, 0},
             tlm::TLM_BYTE_ENABLE_ERROR_RESPONSE},
            {"ignore command inside",
             {tlm::TLM_IGNORE_COMMAND, base, buffer, 4},
             tlm::TLM_OK_RESPONSE},
            {"a command that is none of the three",
             {static_cast<tlm::tlm_command>(3), base, buffer, 4},
             tlm::TLM_COMMAND_ERROR_RESPONSE},
            {"a command that is none of the three, streamed",
             {static_cast<tlm::tlm_command>(3), base, buffer, 8, nullptr, 0, 4},
             tlm::TLM_COMMAND_ERROR_RESPONSE},
            {"streaming beat at the end",
             {tlm::TLM_READ_COMMAND, base + region_size - 4, buffer, 16, nullptr, 0, 4},
             tlm::TLM_OK_RESPONSE},
        };
        for (const row &r : rows) {
            std::memset(buffer, 0xAA, sizeof buffer);
            const outcome result = cpu.send(r.access);
            EXPECT_EQ(result.status, r.expected) << r.name;
            EXPECT_EQ(result.delay,
                      r.expected == tlm::TLM_OK_RESPONSE ? latency : sc_core::SC_ZERO_TIME)
                << r.name;
            // An ignore command succeeds and costs the latency but must not move data, so its
            // buffer is checked like that of a failed access.
            if (r.expected != tlm::TLM_OK_RESPONSE || r.access.command == tlm::TLM_IGNORE_COMMAND) {
                for (const unsigned char byte : buffer) {
                    ASSERT_EQ(byte, 0xAA) << r.name << " touched the data";
                }
            }
        }
    });
    EXPECT_EQ(status, 0);
}

// A streaming burst whose length is near 2^32 ends after its last beat,
// with every beat served: the beat count must not wrap. The payload's data
// is a reserved 4 GiB mapping that is never written (a write only reads
// it), so the test costs no memory.
TEST(Responses, StreamingPayloadsNearFourGigabytesEnd) {
    constexpr uint64_t four_gib = uint64_t{1} << 32;
    // The mapping is readable but not writable, so a target that stored into the payload during
    // this write would fault at once.
    void *data =
        mmap(nullptr, four_gib, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // An environment that limits address space skips the test, as this says nothing about the
    // target.
    if (data == MAP_FAILED) {
        GTEST_SKIP() << "no 4 GiB of address space for the payload's data";
    }
    // 0xFFFFFFFF bytes in beats of 0x1000: 0x100000 beats, the last one short.
    // The position after the last beat, 2^32, is where a 32-bit count wraps.
    uint64_t writes = 0;
    const int status = simulate<32>(
        byte_order::little, "size=0x1000,debug",
        [&](auto &cpu, auto &) {
            raw_access access{tlm::TLM_WRITE_COMMAND, base, static_cast<unsigned char *>(data),
                              0xFFFFFFFFu};
            // 0xFFFFFFFF bytes make 0xFFFFF full beats, covering 0xFFFFF000 bytes, and a last beat
            // of 0xFFF.
            access.streaming_width = 0x1000;
            const outcome result = cpu.send(access);
            EXPECT_EQ(result.status, tlm::TLM_OK_RESPONSE);
            EXPECT_EQ(result.delay, latency);
        },
        [&](const std::string &line) { writes += line.rfind("vorn_ext_write_mem(", 0) == 0; });
    EXPECT_EQ(status, 0);
    // The sink counts the write lines instead of storing about a million strings. A wrapped
    // position would give another count or never end.
    EXPECT_EQ(writes, 0x100000u);
    // Must come after the simulation, because the payload points into the mapping.
    munmap(data, four_gib);
}

// DMI is refused for the whole region, so every access reaches the
// extension; outside the region, for every address.
TEST(Responses, RefusesDirectMemoryAccess) {
    const int status = simulate<32>(byte_order::little, "size=0x1000", [&](auto &cpu, auto &) {
        struct row {
            uint64_t address;
            uint64_t start;
            uint64_t end;
        };
        // The end address is inclusive: 0xF0000FFF for this region. The second row asks at that
        // last byte, the third one byte beyond it, where the refusal spans the whole address
        // space.
        const row rows[] = {{base, base, base + region_size - 1},
                            {base + region_size - 1, base, base + region_size - 1},
                            {base + region_size, 0, ~0ull}};
        for (const row &r : rows) {
            tlm::tlm_generic_payload trans;
            trans.set_command(tlm::TLM_READ_COMMAND);
            trans.set_address(r.address);
            // A new object for each row, so that no range is left over from the row before. The
            // range is filled in even though the request is refused: it tells the initiator which
            // addresses the refusal covers.
            tlm::tlm_dmi dmi;
            EXPECT_FALSE(cpu.socket->get_direct_mem_ptr(trans, dmi));
            EXPECT_FALSE(dmi.is_read_allowed());
            EXPECT_EQ(dmi.get_start_address(), r.start);
            EXPECT_EQ(dmi.get_end_address(), r.end);
        }
        // An ordinary access still has to work after the refusals.
        unsigned char data[4];
        raw_access access{tlm::TLM_READ_COMMAND, base, data, 4};
        EXPECT_EQ(cpu.send(access).status, tlm::TLM_OK_RESPONSE);
    });
    EXPECT_EQ(status, 0);
}

// Without a sink the trace lines are info reports without their newline;
// destroy's line comes at the end of the simulation. With a sink they go
// there instead.
TEST(Trace, LinesAreInfoReportsOrGoToTheSink) {
    const int status =
        simulate<32>(byte_order::little, "size=0x1000,debug", [&](auto &cpu, auto &) {
            unsigned char data[4];
            raw_access access{tlm::TLM_READ_COMMAND, base + 0x10, data, 4};
            EXPECT_EQ(cpu.send(access).status, tlm::TLM_OK_RESPONSE);
            // Compared while the simulation runs, so the destroy line must not be there yet. The
            // whole list is compared, which also excludes extra calls for one 4-byte read.
            EXPECT_EQ(reports(sc_core::SC_INFO),
                      (std::vector<std::string>{"vorn_ext_setup called",
                                                "vorn_ext_read_mem(offset=0x10,size=0x4) called"}));
        });
    EXPECT_EQ(status, 0);
    // back() on an empty vector is undefined, hence the ASSERT_ before it.
    ASSERT_FALSE(reports(sc_core::SC_INFO).empty());
    EXPECT_EQ(reports(sc_core::SC_INFO).back(), "vorn_ext_destroy called");
}

TEST(Trace, SinkGetsTheLines) {
    std::vector<std::string> lines;
    const int status = simulate<32>(
        byte_order::big, "size=0x1000,debug",
        [&](auto &cpu, auto &) {
            tlm::tlm_response_status load_status{};
            // On a little-endian host this byte travels at base + 0 (4 - 3 - 1), and the two bytes
            // at base + 4 travel at base + 6 (4 + 4 - 0 - 2). The trace must nevertheless show
            // offsets 3 and 4.
            cpu.load(base + 3, 1, load_status);
            EXPECT_EQ(load_status, tlm::TLM_OK_RESPONSE);
            cpu.load(base + 4, 2, load_status);
            EXPECT_EQ(load_status, tlm::TLM_OK_RESPONSE);
        },
        [&](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(status, 0);
    // A big-endian load travels on the other lanes of its bus word, yet
    // reaches read_mem as the bytes of the initiator's memory it asked for.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "vorn_ext_setup called", "vorn_ext_read_mem(offset=0x3,size=0x1) called",
                  "vorn_ext_read_mem(offset=0x4,size=0x2) called", "vorn_ext_destroy called"}));
    // A sink replaces the info reports; the lines do not go to both.
    EXPECT_TRUE(reports(sc_core::SC_INFO).empty());
}

// Two targets in one platform, each on its own copy of the module file,
// each with its own region.
TEST(Instances, TwoTargetsOnCopiesOfTheModule) {
    // Separate files are required: a second target on a file that a live target holds is refused,
    // as the next test shows.
    const std::string first = module_copy("first.so");
    const std::string second = module_copy("second.so");
    const int status = run_simulation([&] {
        tlm_target<32> a("a", first, "size=0x1000,name=a", byte_order::little, latency);
        // Gets its own base and the other byte order, so mixing up the two instances would show in
        // the address, the bytes or the name.
        tlm_target<32> b("b", second, "size=0x1000,base=0xE0000000,name=b", byte_order::big,
                         latency);
        std::vector<uint8_t> seen_a;
        std::vector<uint8_t> seen_b;
        initiator<32> cpu_a("cpu_a", byte_order::little, [&](initiator<32> &self) {
            tlm::tlm_response_status s{};
            seen_a = self.load(base, 32, s);
        });
        initiator<32> cpu_b("cpu_b", byte_order::big, [&](initiator<32> &self) {
            tlm::tlm_response_status s{};
            seen_b = self.load(0xE0000000u, 64, s);
        });
        cpu_a.socket.bind(a.socket);
        cpu_b.socket.bind(b.socket);
        // Neither scenario calls sc_stop(). Both methods run once, and sc_start() returns when no
        // activity is left.
        sc_core::sc_start();
        // The text has 27 characters; the explicit length 28 takes the literal's NUL along, so the
        // entry must also end there.
        EXPECT_EQ(text(seen_a).substr(0, 28), std::string("_EXTARGS=size=0x1000,name=a", 28));
        EXPECT_EQ(text(seen_b).substr(0, 16), "_EXTARGS=size=0x");
        // The entry is 43 characters long and so fits in the 64 bytes loaded.
        EXPECT_NE(text(seen_b).find("base=0xE0000000,name=b"), std::string::npos);
    });
    EXPECT_EQ(status, 0);
}

// A second target on the file that a live target holds is refused, and the
// first keeps its binding: its reads work and its trace lines reach its own
// sink.
TEST(Instances, SecondTargetOnOneFileLeavesTheFirstWorking) {
    const std::string args = "size=0x1000,debug";
    const std::vector<uint8_t> expected = expected_region(args, region_size);
    std::vector<std::string> first_lines;
    bool refused = false;
    std::vector<uint8_t> seen;
    const int status = run_simulation([&] {
        tlm_target<32> first("first", module_path(), args, byte_order::little, latency,
                             [&](const std::string &line) { first_lines.push_back(line); });
        // The error report arrives as an sc_report exception. Catching it here keeps it from
        // ending sc_main, so the first target can go on to be simulated and the status stays 0.
        try {
            tlm_target<32> second("second", module_path(), args, byte_order::little, latency);
        } catch (const sc_core::sc_report &report) {
            refused = std::string(report.get_msg()).find("already in use by target 'first'") !=
                      std::string::npos;
        }
        // Created after the refusal, so its read shows the state the failed construction left
        // behind.
        initiator<32> cpu("cpu", byte_order::little, [&](initiator<32> &self) {
            tlm::tlm_response_status s{};
            seen = self.load(base + 0x20, 4, s);
            EXPECT_EQ(s, tlm::TLM_OK_RESPONSE);
        });
        cpu.socket.bind(first.socket);
        sc_core::sc_start();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(refused);
    EXPECT_EQ(text(seen),
              text(std::vector<uint8_t>(expected.begin() + 0x20, expected.begin() + 0x24)));
    // The line in this sink shows that the first target's trace binding was not replaced by the
    // refused one, which was given no sink.
    EXPECT_NE(std::find(first_lines.begin(), first_lines.end(),
                        "vorn_ext_read_mem(offset=0x20,size=0x4) called"),
              first_lines.end());
}

// Each failure is an error report naming the module path and what failed.
struct failure_case {
    const char *name;
    std::string (*prepare)();  // sets things up, returns the module path
    // Arguments for the target that must fail; the optional first target has fixed ones.
    const char *args;
    byte_order order;
    // Builds another target on the same path first and keeps it alive while the failing one is
    // constructed.
    bool second_target;
    // The part of the message that identifies the cause; the target's name and the path are
    // checked for every case.
    const char *says;
};

void PrintTo(const failure_case &c, std::ostream *out) {
    *out << c.name;
}

// Nothing creates this file, so loading fails on the path itself.
std::string missing_file() {
    return siminfo_test::temp_dir() + "/no-such-module.so";
}
std::string not_a_module() {
    const std::string path = siminfo_test::temp_dir() + "/not-a-module.so";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before anything tries to load it. Here the path is good and the content is what fails.
    std::ofstream(path) << "this is text, not a shared library\n";
    return path;
}
std::string the_module() {
    return module_path();
}
std::string the_module_in_little_memory() {
    // Room for the process as it is, not for a region of 4 GiB.
    struct rlimit limit {};
    // Fetches the present limits so that the hard limit is passed back unchanged and only the soft
    // one is lowered.
    getrlimit(RLIMIT_AS, &limit);
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    // The first field of statm is the process's total virtual size in pages, the quantity that
    // RLIMIT_AS limits.
    statm >> pages;
    // Leaves 512 MiB on top of the present size: enough to load the module, far too little for the
    // 0xFFFFF000 bytes its case asks for. The limit stays for the rest of the process, which ctest
    // gives to this one test.
    limit.rlim_cur = static_cast<rlim_t>(pages) * 4096u + (512u << 20);
    setrlimit(RLIMIT_AS, &limit);
    return module_path();
}

class Failures : public ::testing::TestWithParam<failure_case> {};

// In the alignment case the base is 2 bytes into a 4-byte bus word, and the target is big-endian.
// The memory case depends on its `prepare` having lowered the limit before the module is asked for
// its region.
const failure_case failure_cases[] = {
    {"MissingFile", missing_file, "", byte_order::little, false, "cannot load extension module"},
    {"NotAModule", not_a_module, "", byte_order::little, false, "cannot load extension module"},
    {"CreateFails", the_module_in_little_memory, "size=0xFFFFF000", byte_order::little, false,
     "could not build its region"},
    {"BigEndianRegionNotOnBusWords", the_module, "base=0xF0000002,size=0x1000", byte_order::big,
     false, "is not aligned to the bus width of 4 bytes"},
    {"SecondTargetOnOneFile", the_module, "size=0x1000", byte_order::little, true,
     "is already in use by target 'first'"},
};
INSTANTIATE_TEST_SUITE_P(Report, Failures, ::testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Failures, AreErrorReportsNamingTheModule) {
    const failure_case &c = GetParam();
    // Runs before the simulation, since it may create the file or lower the memory limit that the
    // construction is to meet.
    const std::string path = c.prepare();
    bool first_ready = false;
    const int status = run_simulation([&] {
        // Declared outside the `if` so that the first target is still alive when the second one is
        // constructed.
        std::unique_ptr<tlm_target<32>> first;
        if (c.second_target) {
            first = std::make_unique<tlm_target<32>>("first", path, "size=0x1000",
                                                     byte_order::little, latency);
            first_ready = first->ready();
        }
        tlm_target<32> target("target", path, c.args, c.order, latency);
        // Reached only when the constructor did not throw.
        ADD_FAILURE() << "the target was built";
    });
    EXPECT_EQ(status, 1) << "the error report ends the elaboration";
    // The reports remain readable after the simulation has ended.
    const std::vector<std::string> &errors = reports(sc_core::SC_ERROR);
    // Exactly one error, and an ASSERT_ because the lines below index the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("siminfo target 'target'"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("'" + path + "'"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
    // Confirms that the first target was working when it held the file, so the refusal was due to
    // a live target.
    if (c.second_target) {
        EXPECT_TRUE(first_ready);
    }
}

}  // namespace
