// The 32-bit layout of the two records that a host and the module share,
// checked from the host's side of the boundary: the descriptor that
// vorn_ext_init returns is read as nine raw 32-bit words, and the services
// record is handed over as 28 raw bytes built by hand, so that a header and
// a module that agree with each other but not with the fixed offsets cannot
// pass. Builds with 8-byte pointers have no such layout: there the tests
// report themselves skipped.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace siminfo_test;

#if UINTPTR_MAX == 0xFFFFFFFFu
#define SIMINFO_LAYOUT_32 1
#else
#define SIMINFO_LAYOUT_32 0
#define SKIP_ON_64_BIT()                                                                    \
    GTEST_SKIP() << "the fixed 32-bit layout applies to builds with 4-byte pointers; this " \
                    "build has "                                                            \
                 << sizeof(void *) << "-byte pointers"
#endif

#if SIMINFO_LAYOUT_32
namespace {

constexpr uint32_t handle = 0x5EED1234u;

// The descriptor as the nine words a 32-bit host sees.
std::vector<uint32_t> descriptor_words(const vorn_ext_desc *desc) {
    std::vector<uint32_t> words(9);
    std::memcpy(words.data(), desc, words.size() * sizeof(uint32_t));
    return words;
}

template <typename T>
uint32_t word_of(T value) {
    static_assert(sizeof(T) == sizeof(uint32_t), "a member of the 32-bit layout is one word");
    uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// A raw word taken back as a callback pointer, the way a host that knows
// only the offsets would call it.
template <typename Fn>
Fn callback_at(const std::vector<uint32_t> &words, size_t index) {
    static_assert(sizeof(Fn) == sizeof(uint32_t), "a callback is one word");
    Fn fn = nullptr;
    std::memcpy(&fn, &words.at(index), sizeof fn);
    return fn;
}

}  // namespace
#endif

// Word 0 is the services record, word 1 the handle, word 2 zero, and words 3
// to 8 the six callbacks in the order create, destroy, setup, reset,
// read_mem, write_mem.
TEST(Layout32, DescriptorIsNineWordsInSlotOrder) {
#if SIMINFO_LAYOUT_32
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    const std::vector<uint32_t> words = descriptor_words(desc);

    EXPECT_EQ(words[0], word_of(host.services()));
    EXPECT_EQ(words[1], handle);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], word_of(desc->create));
    EXPECT_EQ(words[4], word_of(desc->destroy));
    EXPECT_EQ(words[5], word_of(desc->setup));
    EXPECT_EQ(words[6], word_of(desc->reset));
    EXPECT_EQ(words[7], word_of(desc->read_mem));
    EXPECT_EQ(words[8], word_of(desc->write_mem));
    for (size_t slot = 3; slot < 9; ++slot) {
        EXPECT_NE(words[slot], 0u) << "callback word " << slot << " is empty";
        for (size_t other = 3; other < slot; ++other) {
            EXPECT_NE(words[slot], words[other]) << "words " << other << " and " << slot;
        }
    }
#else
    SKIP_ON_64_BIT();
#endif
}

// Each callback word, called as the host would call it, does what its slot
// stands for: the trace line it emits names the callback.
TEST(Layout32, CallbackWordsBehaveAsTheirSlots) {
#if SIMINFO_LAYOUT_32
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    const std::vector<uint32_t> words = descriptor_words(module->bind(host.services(), handle));
    const auto last_message = [&host]() {
        return host.messages.empty() ? std::string() : host.messages.back().text;
    };

    const auto create = callback_at<vorn_ext_create_fn>(words, 3);
    ASSERT_EQ(create("size=0x40,debug"), 1);
    EXPECT_TRUE(host.messages.empty()) << "create traces nothing";

    const auto setup = callback_at<vorn_ext_setup_fn>(words, 5);
    EXPECT_NE(setup(), 0);
    EXPECT_EQ(last_message(), "vorn_ext_setup called\n");
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].size, 0x40u);

    const auto reset = callback_at<vorn_ext_reset_fn>(words, 6);
    EXPECT_NE(reset(), 0);
    EXPECT_EQ(last_message(), "vorn_ext_reset called\n");

    const auto read_mem = callback_at<vorn_ext_read_mem_fn>(words, 7);
    uint8_t bytes[8] = {};
    read_mem(0, bytes, sizeof bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), sizeof bytes), "_EXTARGS");
    EXPECT_EQ(last_message(), "vorn_ext_read_mem(offset=0x0,size=0x8) called\n");

    const auto write_mem = callback_at<vorn_ext_write_mem_fn>(words, 8);
    write_mem(4, bytes, 2);
    EXPECT_EQ(last_message(), "vorn_ext_write_mem(offset=0x4,size=0x2) called\n");

    const auto destroy = callback_at<vorn_ext_destroy_fn>(words, 4);
    destroy();
    EXPECT_EQ(last_message(), "vorn_ext_destroy called\n");

    for (const message_call &call : host.messages) {
        EXPECT_EQ(call.handle, handle);
        EXPECT_EQ(call.level, VORN_EXT_MESSAGE_LEVEL);
    }
#else
    SKIP_ON_64_BIT();
#endif
}

#if SIMINFO_LAYOUT_32
namespace {

// What the hand-built services record's two functions received.
std::vector<message_call> g_raw_messages;
std::vector<map_call> g_raw_maps;

int VORN_EXT_CALL raw_message(uint32_t handle_arg, int32_t level, const char *format,
                              va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_raw_messages.push_back({handle_arg, level, text});
    return 0;
}

int VORN_EXT_CALL raw_map_region(uint32_t handle_arg, uint64_t base, uint64_t size, uint32_t flags,
                                 uint32_t reserved) {
    g_raw_maps.push_back({handle_arg, base, size, flags, reserved});
    return 0;
}

}  // namespace
#endif

// The module reads reverse_bytes as the one byte at offset 4, message at 8
// and map_region at 24, and leaves every byte of the record as it was. The
// host's own bytes are filled with a pattern that is a nonzero flag and an
// unusable pointer, so reading the wrong place shows up.
TEST(Layout32, ServicesRecordIsReadAtItsOffsets) {
#if SIMINFO_LAYOUT_32
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    alignas(4) unsigned char record[28];
    std::memset(record, 0x5A, sizeof record);
    record[4] = 1;
    const vorn_ext_message_fn message = raw_message;
    const vorn_ext_map_region_fn map_region = raw_map_region;
    std::memcpy(record + 8, &message, 4);
    std::memcpy(record + 24, &map_region, 4);
    unsigned char expected[sizeof record];
    std::memcpy(expected, record, sizeof record);

    auto *services = reinterpret_cast<vorn_ext_host *>(record);
    const vorn_ext_desc *desc = module->bind(services, handle);
    ASSERT_EQ(descriptor_words(desc)[0], word_of(services));
    ASSERT_EQ(desc->create("size=0x20,debug"), 1);
    desc->setup();

    ASSERT_EQ(g_raw_maps.size(), 1u);
    EXPECT_EQ(g_raw_maps[0].handle, handle);
    EXPECT_EQ(g_raw_maps[0].base, 0xF0000000u);
    EXPECT_EQ(g_raw_maps[0].size, 0x20u);
    EXPECT_EQ(g_raw_maps[0].flags, 0u);
    EXPECT_EQ(g_raw_maps[0].reserved, 0u);
    ASSERT_EQ(g_raw_messages.size(), 1u);
    EXPECT_EQ(g_raw_messages[0].handle, handle);
    EXPECT_EQ(g_raw_messages[0].level, VORN_EXT_MESSAGE_LEVEL);
    EXPECT_EQ(g_raw_messages[0].text, "vorn_ext_setup called\n");

    // The flag byte is read afresh at every read, and the nonzero bytes 5 to
    // 7 beside it do not count.
    uint8_t bytes[4] = {};
    desc->read_mem(0, bytes, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 4), "TXE_");
    record[4] = 0;
    expected[4] = 0;
    desc->read_mem(0, bytes, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 4), "_EXT");

    desc->destroy();
    EXPECT_EQ(g_raw_messages.back().text, "vorn_ext_destroy called\n");
    EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0) << "the module wrote to the record";
#else
    SKIP_ON_64_BIT();
#endif
}
