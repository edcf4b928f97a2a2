// Target accesses to the region: reads in both byte orders, writes that
// change nothing, and reads that reach where no block byte is.
#include "block_image.h"
#include "process_control.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace siminfo_test;

namespace {

class Setup : public module_test {};

constexpr uint32_t handle = 0xACCE55u;
constexpr uint32_t block_size = 0x40;

using module_ptr = std::unique_ptr<siminfo_host::extension_module>;

// A module whose 0x40-byte block holds "_EXTARGS=size=0x40", the id, and
// an environment entry whose NUL is the block's second-to-last byte, so
// that the block has text right up to its end.
module_ptr load_full_block() {
    const size_t used = 19 + simpid_entry().size() + 1;
    const size_t length = block_size - 2 - used;  // n + 2 bytes of room
    scoped_environment env({"E=" + std::string(length - 3, 'e') + "Z"});
    return load_module();
}

// What a read of `size` bytes at `offset` must give, from the block's image
// (zeros beyond it), in forward or reverse order.
std::string expected_read(const std::string &image, uint64_t offset, uint32_t size, bool reverse) {
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; ++i) {
        if (offset + i < image.size()) {
            bytes[i] = image[offset + i];
        }
    }
    if (reverse) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}

struct read_case {
    uint32_t offset;
    uint32_t size;
};

void PrintTo(const read_case &c, std::ostream *out) {
    *out << "offset 0x" << std::hex << c.offset << " size 0x" << c.size;
}

class Read : public module_param_test<std::tuple<read_case, bool>> {};

// Every byte of the buffer is written: the block's bytes inside it, zeros
// for the rest, and the whole access reversed when the host asks.
TEST_P(Read, FillsTheBufferInTheHostsByteOrder) {
    const read_case c = std::get<0>(GetParam());
    const bool reverse = std::get<1>(GetParam());
    auto module = load_full_block();
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create("size=0x40"), 1);

    const std::string image = read_image(desc, 0, block_size);
    ASSERT_EQ(image.substr(0, 19), std::string("_EXTARGS=size=0x40\0", 19));
    ASSERT_EQ(image[block_size - 3], 'Z') << "the block has text up to its end";

    host.set_reverse_bytes(reverse);
    EXPECT_EQ(read_image(desc, c.offset, c.size), expected_read(image, c.offset, c.size, reverse));
}

const read_case read_cases[] = {
    {0, 1},
    {0, 3},
    {0, 4},
    {5, 4},
    {1, 8},
    {0, block_size},
    {block_size - 4, 4},
    {block_size - 3, 8},  // reaches past the block
    {block_size - 1, 1},
    {0x30, 0x1000},
    {block_size, 4},
    {0x10000, 16},
    {0xFFFFFFF0u, 16},  // ends exactly at 2^32
    {0xFFFFFFFCu, 8},   // offset + size wraps to 4
    {0xFFFFFFFFu, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, Read,
                         ::testing::Combine(::testing::ValuesIn(read_cases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<read_case, bool>> &info) {
                             char name[64];
                             std::snprintf(name, sizeof name, "At%XSize%X%s",
                                           static_cast<unsigned>(std::get<0>(info.param).offset),
                                           static_cast<unsigned>(std::get<0>(info.param).size),
                                           std::get<1>(info.param) ? "Reversed" : "Forward");
                             return std::string(name);
                         });

// The examples with the block starting "_SIMPID=": _ S I M forward, M I S _
// reversed; one byte is the same either way. The flag is read at every
// read, so changing it changes the next read only.
TEST_F(Read, ReverseFlagIsReadAtEveryRead) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
    ASSERT_EQ(desc->create(""), 1);

    struct step {
        bool reverse;
        uint32_t size;
        const char *bytes;
    };
    const step steps[] = {
        {false, 4, "_SIM"}, {true, 4, "MIS_"}, {true, 3, "IS_"},  {true, 1, "_"},
        {false, 1, "_"},    {false, 3, "_SI"}, {true, 4, "MIS_"}, {false, 4, "_SIM"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(std::string(s.reverse ? "reversed " : "forward ") + s.bytes);
        host.set_reverse_bytes(s.reverse);
        EXPECT_EQ(read_image(desc, 0, s.size), s.bytes);
    }
}

// The flag is read after the trace line: a host whose message function
// changes it sees the read that is being traced follow the new value.
vorn_ext_host *g_flipping_services = nullptr;

int VORN_EXT_CALL flip_on_message(uint32_t, int32_t, const char *, va_list) {
    g_flipping_services->reverse_bytes = g_flipping_services->reverse_bytes != 0 ? 0 : 1;
    return 0;
}

TEST_F(Read, ReverseFlagIsReadAfterTheTraceLine) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    vorn_ext_host services{};
    services.message = flip_on_message;
    g_flipping_services = &services;
    const vorn_ext_desc *desc = module->bind(&services, handle);
    ASSERT_EQ(desc->create("debug"), 1);
    EXPECT_EQ(read_image(desc, 0, 4), "TXE_");
    EXPECT_EQ(read_image(desc, 0, 4), "_EXT");
}

// A read of 0 bytes traces and leaves the buffer alone.
TEST_F(Read, ZeroBytesLeavesTheBufferUntouched) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
    ASSERT_EQ(desc->create("debug,size=0x40"), 1);
    for (const bool reverse : {false, true}) {
        host.set_reverse_bytes(reverse);
        for (const uint32_t offset : {0u, 0x10u, block_size, 0xFFFFFFFFu}) {
            SCOPED_TRACE(offset);
            host.messages.clear();
            uint8_t buffer[4] = {0xA5, 0xA5, 0xA5, 0xA5};
            desc->read_mem(offset, buffer, 0);
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(4, 0xA5));
            ASSERT_EQ(host.messages.size(), 1u);
            char line[80];
            std::snprintf(line, sizeof line, "vorn_ext_read_mem(offset=0x%x,size=0x0) called\n",
                          offset);
            EXPECT_EQ(host.messages[0].text, line);
            // With nothing to copy a host may pass no buffer at all (the
            // sanitizer build catches any use of it).
            desc->read_mem(offset, nullptr, 0);
            EXPECT_EQ(host.messages.size(), 2u);
        }
    }
}

// Before any create there is no block: every read is zeros.
TEST_F(Read, BeforeCreateReadsZeros) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
    for (const bool reverse : {false, true}) {
        host.set_reverse_bytes(reverse);
        for (const read_case c :
             {read_case{0, 16}, read_case{0x3FFC, 8}, read_case{0xFFFFFFFCu, 8}}) {
            SCOPED_TRACE(c.offset);
            EXPECT_EQ(read_image(desc, c.offset, c.size), std::string(c.size, '\0'));
        }
    }
}

// Writes are traced and dropped: the data is not even read (a null pointer
// will do) and the block reads back as built, in either byte order.
TEST(Write, ChangesNothing) {
    auto module = load_full_block();
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    ASSERT_EQ(desc->create("size=0x40,debug"), 1);
    const std::string before = read_image(desc, 0, block_size);
    host.messages.clear();

    const std::vector<uint8_t> ones(block_size, 0xFF);
    desc->write_mem(0, ones.data(), block_size);
    desc->write_mem(8, ones.data(), 4);
    desc->write_mem(block_size - 1, ones.data(), 1);
    desc->write_mem(0x10, nullptr, 4);
    desc->write_mem(0xFFFFFFFCu, nullptr, 8);
    ASSERT_EQ(host.messages.size(), 5u);
    EXPECT_EQ(host.messages[3].text, "vorn_ext_write_mem(offset=0x10,size=0x4) called\n");

    EXPECT_EQ(read_image(desc, 0, block_size), before);
    host.set_reverse_bytes(true);
    EXPECT_EQ(read_image(desc, 8, 4), expected_read(before, 8, 4, true));
}

// setup maps the base and size that the last create settled, with the
// bound handle and two zero words, once per call; its result is true.
TEST_F(Setup, MapsTheSettledRegionOncePerCall) {
    ASSERT_NO_FATAL_FAILURE(load_and_bind(handle));
    ASSERT_EQ(desc->create(nullptr), 1);
    EXPECT_NE(desc->setup(), 0);
    ASSERT_EQ(desc->create("base=0x1000,size=0x40"), 1);
    EXPECT_NE(desc->setup(), 0);
    EXPECT_NE(desc->setup(), 0);

    ASSERT_EQ(host.maps.size(), 3u);
    const uint64_t bases[] = {0xF0000000u, 0x1000, 0x1000};
    const uint64_t sizes[] = {0x4000, 0x40, 0x40};
    for (size_t i = 0; i < host.maps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.maps[i].handle, handle);
        EXPECT_EQ(host.maps[i].base, bases[i]);
        EXPECT_EQ(host.maps[i].size, sizes[i]);
        EXPECT_EQ(host.maps[i].flags, 0u);
        EXPECT_EQ(host.maps[i].reserved, 0u);
    }
}

// With no services record bound, setup maps nothing and returns true, and
// reads come in forward order. Binding a record later makes setup map.
TEST_F(Setup, WithoutHostMapsNothing) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;  // alive, but not bound
    host.set_reverse_bytes(true);
    const vorn_ext_desc *desc = module->bind(nullptr, handle);
    ASSERT_EQ(desc->create(""), 1);
    EXPECT_NE(desc->setup(), 0);
    EXPECT_TRUE(host.maps.empty());
    EXPECT_EQ(read_image(desc, 0, 4), "_SIM");

    ASSERT_EQ(module->bind(host.services(), handle), desc);
    EXPECT_NE(desc->setup(), 0);
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(read_image(desc, 0, 4), "MIS_");
}

}  // namespace
