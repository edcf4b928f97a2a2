// The probe program on each emulated CPU: what target software reads from
// the region, with every load width and misalignment, must be what the host
// knows and what the extension's descriptor reads.
#include "machine.h"
#include "probe_checks.h"
#include "probe_layout.h"
#include "siminfo_unicorn.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using siminfo_e2e::cpu;
using siminfo_e2e::machine;
using siminfo_e2e::slice;

namespace {

// The region's bytes in memory order, read through the descriptor a byte at
// a time (a one-byte read is the same in either byte order).
std::vector<uint8_t> region_bytes(const vorn_ext_desc *desc, uint32_t size) {
    std::vector<uint8_t> bytes(size, 0);
    for (uint32_t offset = 0; offset < size; ++offset) {
        desc->read_mem(offset, &bytes[offset], 1);
    }
    return bytes;
}

struct walk_summary {
    uint32_t count = 0;
    uint32_t end = 0;
    uint32_t hash = 2166136261u;
};

// What walking the entries of `bytes` up to the first empty string gives.
walk_summary summarise(const std::vector<uint8_t> &bytes) {
    walk_summary summary;
    size_t at = 0;
    while (at < bytes.size() && bytes[at] != 0) {
        size_t end = at;
        while (end < bytes.size() && bytes[end] != 0) {
            ++end;
        }
        if (end == bytes.size()) {
            break;  // no NUL before the region's end
        }
        for (size_t i = at; i <= end; ++i) {
            summary.hash = (summary.hash ^ bytes[i]) * 16777619u;
        }
        ++summary.count;
        at = end + 1;
    }
    summary.end = static_cast<uint32_t>(at);
    return summary;
}

struct trace_line {
    int32_t level;
    std::string text;
};

// The write_mem trace lines among `lines`, as (offset, size).
std::vector<std::pair<unsigned, unsigned>> writes_traced(const std::vector<trace_line> &lines) {
    std::vector<std::pair<unsigned, unsigned>> writes;
    for (const trace_line &line : lines) {
        unsigned offset = 0;
        unsigned size = 0;
        if (std::sscanf(line.text.c_str(), "vorn_ext_write_mem(offset=0x%x,size=0x%x) called",
                        &offset, &size) == 2) {
            writes.emplace_back(offset, size);
        }
    }
    return writes;
}

class Probe : public ::testing::TestWithParam<cpu> {
  protected:
    void SetUp() override {
        if (GetParam().image[0] == '\0') {
            GTEST_SKIP() << "no probe image for " << GetParam().name << ": " << GetParam().missing;
        }
        const std::string lacking = siminfo_e2e::unicorn_lacks(GetParam().arch, GetParam().name);
        if (!lacking.empty()) {
            GTEST_SKIP() << lacking;
        }
        const std::string pid = std::to_string(siminfo_test::process_id());
        // Set before the module is loaded, which is when it takes the
        // environment. The value has an '=' and blanks of its own.
        value_ = "seen by " + pid + " = on " + GetParam().name;
        siminfo_test::set_env(PROBE_VARIABLE, value_.c_str());
        // debug sends a trace line for every call to the sink below.
        args_ = std::string("size=0x4000,debug,run=") + GetParam().name + "-" + pid;

        machine_ = std::make_unique<machine>(GetParam());
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        std::string error;
        std::vector<trace_line> *lines = &lines_;
        ext_ = siminfo_unicorn::adapter::attach(
            machine_->engine(), siminfo_e2e::module_path(),
            [lines](int32_t level, const std::string &text) {
                lines->push_back({level, text});
            },
            error);
        ASSERT_NE(ext_, nullptr) << error;
        ASSERT_TRUE(ext_->start(args_.c_str(), error)) << error;
        const siminfo_unicorn::byte_order_row *row =
            siminfo_unicorn::find_byte_order(GetParam().arch, GetParam().mode);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(ext_->reverse_bytes(), row->reverse);

        region_ = region_bytes(ext_->descriptor(), PROBE_REGION_SIZE);
        const std::string why = machine_->run_probe();
        ASSERT_EQ(why, "");
        result_ = machine_->read(PROBE_RESULT_BASE, sizeof(probe_result));
        ASSERT_EQ(field(offsetof(probe_result, done), 4), PROBE_DONE)
            << "the probe returned without finishing";
    }

    void TearDown() override {
        ext_.reset();  // before the engine closes
        machine_.reset();
    }

    uint64_t field(size_t offset, size_t width) const {
        return machine_->number(result_, offset, width);
    }
    std::string text(size_t offset) const { return siminfo_e2e::probe_text(result_, offset); }

    std::string value_;
    std::string args_;
    std::unique_ptr<machine> machine_;
    std::unique_ptr<siminfo_unicorn::adapter> ext_;
    std::vector<trace_line> lines_;  // what the sink received
    std::vector<uint8_t> region_;
    std::vector<uint8_t> result_;
};

TEST_P(Probe, FindsWhatTheHostKnows) {
    EXPECT_EQ(field(offsetof(probe_result, present), 4), 1u);
    EXPECT_EQ(field(offsetof(probe_result, pid_found), 4), 1u);
    EXPECT_EQ(field(offsetof(probe_result, pid), 4), siminfo_test::process_id());

    EXPECT_EQ(field(offsetof(probe_result, var_found), 4), 1u);
    EXPECT_EQ(field(offsetof(probe_result, var_length), 4), value_.size());
    EXPECT_EQ(text(offsetof(probe_result, var_value)), value_);

    EXPECT_EQ(field(offsetof(probe_result, args_found), 4), 1u);
    EXPECT_EQ(field(offsetof(probe_result, args_length), 4), args_.size());
    EXPECT_EQ(text(offsetof(probe_result, args)), args_);
}

TEST_P(Probe, WalksEveryEntry) {
    const walk_summary expected = summarise(region_);
    // _EXTARGS, _SIMPID and at least the test's own variable.
    ASSERT_GE(expected.count, 3u);
    EXPECT_EQ(field(offsetof(probe_result, entry_count), 4), expected.count);
    EXPECT_EQ(field(offsetof(probe_result, end_offset), 4), expected.end);
    EXPECT_EQ(field(offsetof(probe_result, entry_hash), 4), expected.hash);
}

// Each load's bytes, stored by the target in its own byte order, are the
// region's bytes at the offset loaded: on a big-endian CPU that holds only
// if the extension reversed the bytes it handed over.
TEST_P(Probe, LoadsOfEveryWidthSeeTheRegionsBytes) {
    siminfo_e2e::expect_loads_see_region(result_, region_);
    EXPECT_EQ(slice(result_, offsetof(probe_result, tail8), 1), slice(region_, 0x3FFF, 1));
    EXPECT_EQ(slice(result_, offsetof(probe_result, tail16), 2), slice(region_, 0x3FFE, 2));
    EXPECT_EQ(slice(result_, offsetof(probe_result, tail32), 4), slice(region_, 0x3FFC, 4));
    EXPECT_EQ(slice(result_, offsetof(probe_result, tail64), 8), slice(region_, 0x3FF8, 8));

    // As numbers: the region starts "_EXT", which a 4-byte load sees as
    // 0x5458455F on a little-endian CPU and 0x5F455854 on a big-endian one.
    EXPECT_EQ(field(offsetof(probe_result, load32), 4),
              GetParam().big_endian ? 0x5F455854u : 0x5458455Fu);
}

TEST_P(Probe, StoresIntoTheRegionChangeNothing) {
    EXPECT_EQ(slice(result_, offsetof(probe_result, after_store32), PROBE_SPAN),
              slice(region_, 0, PROBE_SPAN));
    EXPECT_EQ(region_bytes(ext_->descriptor(), PROBE_REGION_SIZE), region_);
}

// The sink given to attach receives the extension's trace lines, and the
// target's stores reach write_mem at the offsets stored to.
TEST_P(Probe, TracesReachTheCallersSink) {
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front().text, "vorn_ext_setup called\n");
    for (const trace_line &line : lines_) {
        EXPECT_EQ(line.level, 100) << line.text;
    }
    const auto has_line = [this](const std::string &text) {
        for (const trace_line &line : lines_) {
            if (line.text == text) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has_line("vorn_ext_read_mem(offset=0x0,size=0x1) called\n"));

    // The probe stores 1 byte at 0, 2 bytes at 2, 4 at 5 and 8 at 8; the
    // engine may split the wider ones, but every piece lies in [0, 16).
    const auto writes = writes_traced(lines_);
    EXPECT_GE(writes.size(), 4u);
    for (const auto &write : writes) {
        EXPECT_LE(write.first + write.second, 16u)
            << "write_mem at " << write.first << " of " << write.second << " bytes";
    }
    const std::pair<unsigned, unsigned> byte_store(PROBE_STORE8_AT, 1);
    const std::pair<unsigned, unsigned> half_store(PROBE_STORE16_AT, 2);
    EXPECT_NE(std::find(writes.begin(), writes.end(), byte_store), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), half_store), writes.end());

    EXPECT_TRUE(ext_->target_reset());
    EXPECT_EQ(lines_.back().text, "vorn_ext_reset called\n");
    ext_.reset();
    EXPECT_EQ(lines_.back().text, "vorn_ext_destroy called\n");
}

INSTANTIATE_TEST_SUITE_P(Cpus, Probe, ::testing::ValuesIn(siminfo_e2e::all_cpus()),
                         [](const ::testing::TestParamInfo<cpu> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
