// The fixed layouts of the two records that a host and the module share,
// checked from the host's side of the boundary: the descriptor that
// vorn_ext_init returns is read as raw bytes at the fixed offsets, and the
// services record is handed over as raw bytes built by hand, so that a header
// and a module that agree with each other but not with the fixed offsets
// cannot pass. The offsets below are written out, not taken from the header.
//
// Each layout belongs to one pointer size: Layout32 to builds with 4-byte
// pointers (every member one 32-bit word), Layout64 to builds with 8-byte
// pointers, 64-bit Linux and 64-bit Windows alike. In a build with the other
// pointer size a layout's tests report themselves skipped.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

using namespace siminfo_test;

namespace {

// Where a host that knows only the offsets finds each member.
struct record_layout {
    size_t pointer_size;
    // The descriptor.
    size_t desc_size;
    size_t host_handle_at;
    size_t reserved_at;
    size_t slot_at[6];  // create, destroy, setup, reset, read_mem, write_mem
    // The services record.
    size_t record_size;
    size_t reverse_bytes_at;
    size_t message_at;
    size_t map_region_at;
};

constexpr record_layout layout32 = {4, 36, 4, 8, {12, 16, 20, 24, 28, 32}, 28, 4, 8, 24};
constexpr record_layout layout64 = {8, 64, 8, 12, {16, 24, 32, 40, 48, 56}, 56, 8, 16, 48};

enum slot : size_t { create_slot, destroy_slot, setup_slot, reset_slot, read_slot, write_slot };

// A layout's tests run only in builds with its pointer size.
#define SKIP_UNLESS_BUILT_FOR(layout)                                                      \
    do {                                                                                   \
        if ((layout).pointer_size != sizeof(void *)) {                                     \
            GTEST_SKIP() << "this layout applies to builds with " << (layout).pointer_size \
                         << "-byte pointers; this build has " << sizeof(void *)            \
                         << "-byte pointers";                                              \
        }                                                                                  \
    } while (0)

constexpr uint32_t handle = 0x5EED1234u;

// The descriptor's bytes as a host sees them.
std::vector<unsigned char> descriptor_bytes(const vorn_ext_desc *desc,
                                            const record_layout &layout) {
    const auto *first = reinterpret_cast<const unsigned char *>(desc);
    return std::vector<unsigned char>(first, first + layout.desc_size);
}

// The value of type T stored at byte `at`.
template <typename T>
T value_at(const std::vector<unsigned char> &bytes, size_t at) {
    static_assert(std::is_trivially_copyable<T>::value, "read as raw bytes");
    T value{};
    EXPECT_LE(at + sizeof value, bytes.size());
    if (at + sizeof value <= bytes.size()) {
        std::memcpy(&value, bytes.data() + at, sizeof value);
    }
    return value;
}

// A pointer (to data or to a function) as the number a raw read gives.
template <typename T>
uintptr_t address_of(T pointer) {
    static_assert(sizeof(T) == sizeof(uintptr_t), "a member of the layout is one pointer");
    uintptr_t address = 0;
    std::memcpy(&address, &pointer, sizeof address);
    return address;
}

// The callback in slot `which`, taken back from the raw bytes the way a host
// that knows only the offsets would call it.
template <typename Fn>
Fn callback_at(const std::vector<unsigned char> &bytes, const record_layout &layout, slot which) {
    static_assert(sizeof(Fn) == sizeof(uintptr_t), "a callback is one pointer");
    return value_at<Fn>(bytes, layout.slot_at[which]);
}

// First the pointer to the host's record, then its handle, then a word the
// module keeps at zero, then the six entry points (create, destroy, setup,
// reset, read_mem, write_mem), each what the descriptor's own members hold,
// all set and no two alike.
void check_descriptor_offsets(const record_layout &layout) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    const vorn_ext_desc *desc = module->bind(host.services(), handle);
    const std::vector<unsigned char> bytes = descriptor_bytes(desc, layout);

    EXPECT_EQ(value_at<uintptr_t>(bytes, 0), address_of(host.services()));
    EXPECT_EQ(value_at<uint32_t>(bytes, layout.host_handle_at), handle);
    EXPECT_EQ(value_at<uint32_t>(bytes, layout.reserved_at), 0u);
    const uintptr_t members[6] = {address_of(desc->create),   address_of(desc->destroy),
                                  address_of(desc->setup),    address_of(desc->reset),
                                  address_of(desc->read_mem), address_of(desc->write_mem)};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("slot at byte " + std::to_string(layout.slot_at[i]));
        const auto raw = value_at<uintptr_t>(bytes, layout.slot_at[i]);
        EXPECT_EQ(raw, members[i]);
        EXPECT_NE(raw, 0u) << "empty slot";
        for (size_t other = 0; other < i; ++other) {
            EXPECT_NE(raw, value_at<uintptr_t>(bytes, layout.slot_at[other]))
                << "same callback as the slot at byte " << layout.slot_at[other];
        }
    }
}

// Each callback taken from its offset, called as the host would call it, does
// what its slot stands for: the trace line it emits names the callback.
void check_callbacks_at_offsets(const record_layout &layout) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    recording_host host;
    const std::vector<unsigned char> bytes =
        descriptor_bytes(module->bind(host.services(), handle), layout);
    const auto last_message = [&host]() {
        return host.messages.empty() ? std::string() : host.messages.back().text;
    };

    const auto create = callback_at<vorn_ext_create_fn>(bytes, layout, create_slot);
    ASSERT_EQ(create("size=0x40,debug"), 1);
    EXPECT_TRUE(host.messages.empty()) << "create traces nothing";

    const auto setup = callback_at<vorn_ext_setup_fn>(bytes, layout, setup_slot);
    EXPECT_NE(setup(), 0);
    EXPECT_EQ(last_message(), "vorn_ext_setup called\n");
    ASSERT_EQ(host.maps.size(), 1u);
    EXPECT_EQ(host.maps[0].size, 0x40u);

    const auto reset = callback_at<vorn_ext_reset_fn>(bytes, layout, reset_slot);
    EXPECT_NE(reset(), 0);
    EXPECT_EQ(last_message(), "vorn_ext_reset called\n");

    const auto read_mem = callback_at<vorn_ext_read_mem_fn>(bytes, layout, read_slot);
    uint8_t region[8] = {};
    read_mem(0, region, sizeof region);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(region), sizeof region), "_EXTARGS");
    EXPECT_EQ(last_message(), "vorn_ext_read_mem(offset=0x0,size=0x8) called\n");

    const auto write_mem = callback_at<vorn_ext_write_mem_fn>(bytes, layout, write_slot);
    write_mem(4, region, 2);
    EXPECT_EQ(last_message(), "vorn_ext_write_mem(offset=0x4,size=0x2) called\n");

    const auto destroy = callback_at<vorn_ext_destroy_fn>(bytes, layout, destroy_slot);
    destroy();
    EXPECT_EQ(last_message(), "vorn_ext_destroy called\n");

    for (const message_call &call : host.messages) {
        EXPECT_EQ(call.handle, handle);
        EXPECT_EQ(call.level, VORN_EXT_MESSAGE_LEVEL);
    }
}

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

// The module reads reverse_bytes as the one byte at its offset, message and
// map_region at theirs, and leaves every byte of the record as it was. The
// host's own bytes (padding included) are filled with a pattern that is a
// nonzero flag and an unusable pointer, so reading the wrong place shows up.
void check_services_record_offsets(const record_layout &layout) {
    auto module = load_module();
    ASSERT_NE(module, nullptr);
    alignas(8) unsigned char record[64];
    ASSERT_LE(layout.record_size, sizeof record);
    std::memset(record, 0x5A, sizeof record);
    record[layout.reverse_bytes_at] = 1;
    const vorn_ext_message_fn message = raw_message;
    const vorn_ext_map_region_fn map_region = raw_map_region;
    std::memcpy(record + layout.message_at, &message, sizeof message);
    std::memcpy(record + layout.map_region_at, &map_region, sizeof map_region);
    unsigned char expected[sizeof record];
    std::memcpy(expected, record, sizeof record);

    auto *services = reinterpret_cast<vorn_ext_host *>(record);
    const vorn_ext_desc *desc = module->bind(services, handle);
    ASSERT_EQ(value_at<uintptr_t>(descriptor_bytes(desc, layout), 0), address_of(services));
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

    // The flag byte is read afresh at every read, and the nonzero bytes
    // beside it do not count.
    uint8_t bytes[4] = {};
    desc->read_mem(0, bytes, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 4), "TXE_");
    record[layout.reverse_bytes_at] = 0;
    expected[layout.reverse_bytes_at] = 0;
    desc->read_mem(0, bytes, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 4), "_EXT");

    desc->destroy();
    EXPECT_EQ(g_raw_messages.back().text, "vorn_ext_destroy called\n");
    EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0) << "the module wrote to the record";
}

}  // namespace

TEST(Layout32, DescriptorHoldsItsMembersAtTheirOffsets) {
    SKIP_UNLESS_BUILT_FOR(layout32);
    check_descriptor_offsets(layout32);
}

TEST(Layout32, CallbacksAtTheirOffsetsBehaveAsTheirSlots) {
    SKIP_UNLESS_BUILT_FOR(layout32);
    check_callbacks_at_offsets(layout32);
}

TEST(Layout32, ServicesRecordIsReadAtItsOffsets) {
    SKIP_UNLESS_BUILT_FOR(layout32);
    check_services_record_offsets(layout32);
}

TEST(Layout64, DescriptorHoldsItsMembersAtTheirOffsets) {
    SKIP_UNLESS_BUILT_FOR(layout64);
    check_descriptor_offsets(layout64);
}

TEST(Layout64, CallbacksAtTheirOffsetsBehaveAsTheirSlots) {
    SKIP_UNLESS_BUILT_FOR(layout64);
    check_callbacks_at_offsets(layout64);
}

TEST(Layout64, ServicesRecordIsReadAtItsOffsets) {
    SKIP_UNLESS_BUILT_FOR(layout64);
    check_services_record_offsets(layout64);
}
