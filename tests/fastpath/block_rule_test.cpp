// The block build and the read path take shortcuts (whole runs of entries
// copied at once, word-sized loads and byte swaps); these tests hold them to
// the plain rules, one entry and one byte at a time, over every region size
// around the points where entries stop fitting and every small access.
#include "region_model.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#define SIMINFO_TEST_ENVIRON _environ
#else
extern "C" char **environ;
#define SIMINFO_TEST_ENVIRON environ
#endif

using namespace siminfo_test;

namespace {

class FastPath : public module_test {};

// Entries of many lengths, short and long mixed, so that after the first one
// that does not fit a shorter later one often does.
void add_test_environment() {
    for (int i = 0; i < 40; ++i) {
        const std::string name = "SIMINFO_FASTPATH_" + std::to_string(i);
        const std::string value(static_cast<size_t>((i * 13) % 41) + 1,
                                static_cast<char>('a' + i % 26));
        set_env(name.c_str(), value.c_str());
    }
}

// The list the module captures when it is loaded.
std::vector<std::string> environment_now() {
    std::vector<std::string> entries;
    for (char **entry = SIMINFO_TEST_ENVIRON; entry != nullptr && *entry != nullptr; ++entry) {
        if ((*entry)[0] != '=') {
            entries.emplace_back(*entry);
        }
    }
    return entries;
}

// The block as the rules describe it (tests/support/region_model.h).
std::vector<uint8_t> expected_block(uint32_t size, const std::string &args,
                                    const std::vector<std::string> &environment) {
    return siminfo_model::place_entries(
        siminfo_model::region_entries(args, static_cast<uint32_t>(process_id()), environment),
        size);
}

size_t total_bytes(const std::vector<std::string> &environment) {
    size_t bytes = 0;
    for (const std::string &entry : environment) {
        bytes += entry.size() + 1;
    }
    return bytes;
}

}  // namespace

TEST_F(FastPath, BlockMatchesEntryByEntryPlacementAtEverySize) {
    add_test_environment();
    const std::vector<std::string> environment = environment_now();
    ASSERT_NO_FATAL_FAILURE(load_and_bind(1));

    // Every size from an empty block to one that holds everything, capped
    // so that a huge inherited environment cannot make this slow.
    const size_t everything = 64 + total_bytes(environment);
    const auto last = static_cast<uint32_t>(everything < 8192 ? everything : 8192);
    for (uint32_t size = 0; size <= last; ++size) {
        const std::string args = "size=" + std::to_string(size);
        ASSERT_EQ(desc->create(args.c_str()), 1);
        ASSERT_EQ(read_bytes(desc, 0, size), expected_block(size, args, environment))
            << "region of " << size << " bytes";
    }

    // The argument text is cut at 246 bytes, and only there.
    for (size_t filler : {236u, 237u, 238u, 300u}) {
        const std::string args = "size=4096," + std::string(filler, 'q');
        ASSERT_EQ(desc->create(args.c_str()), 1);
        EXPECT_EQ(read_bytes(desc, 0, 4096), expected_block(4096, args, environment))
            << "argument text of " << args.size() << " bytes";
    }
}

TEST_F(FastPath, ReadsCopyTheBlockBytesInEitherOrderAndZerosOutsideIt) {
    add_test_environment();
    const std::vector<std::string> environment = environment_now();
    ASSERT_NO_FATAL_FAILURE(load_and_bind(1));
    constexpr uint32_t block_size = 0x100;
    ASSERT_EQ(desc->create("size=0x100"), 1);
    const std::vector<uint8_t> block = expected_block(block_size, "size=0x100", environment);

    const std::vector<uint32_t> offsets = [] {
        std::vector<uint32_t> list;
        for (uint32_t offset = 0; offset <= block_size + 8; ++offset) {
            list.push_back(offset);
        }
        for (uint32_t offset : {0x1000u, 0x7FFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
            list.push_back(offset);
        }
        return list;
    }();
    const uint32_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 300};
    constexpr size_t guard = 8;  // bytes past the access that must stay as they were

    for (bool reverse : {false, true}) {
        host.set_reverse_bytes(reverse);
        for (uint32_t offset : offsets) {
            for (uint32_t size : sizes) {
                std::vector<uint8_t> expected(size + guard, 0xA5);
                for (uint32_t i = 0; i < size; ++i) {
                    const uint64_t at = uint64_t{offset} + i;
                    const uint8_t byte = at < block_size ? block[at] : 0;
                    expected[reverse ? size - 1 - i : i] = byte;
                }
                std::vector<uint8_t> buffer(size + guard, 0xA5);
                desc->read_mem(offset, buffer.data(), size);
                ASSERT_EQ(buffer, expected) << (reverse ? "reversed" : "forward") << " read of "
                                            << size << " bytes at offset " << offset;
            }
        }
    }
}
