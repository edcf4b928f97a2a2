// The information block: the bytes behind the region, as target software
// reads them.
//
// A list of NUL-terminated entries packed from offset 0, then zeros to the
// end, so the list ends with an empty string and the last byte is always 0:
//   _EXTARGS=<first 246 bytes of the argument text>   (when there is text)
//   _SIMPID=<process id in decimal>
//   every environment entry captured at load, in order
// Nothing is ever cut short (but for the argument text's 246 bytes): a string
// too long for the room left is skipped entirely, and a shorter one after
// it may still go in.
#include "../instance.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace siminfo {
namespace {

// Places one entry at `cursor` (the next free byte, moved past it) when it
// fits before `end` (one past the block's last byte).
void block_append(unsigned char *&cursor, const unsigned char *end, const char *text) {
    const size_t length = std::strlen(text);
    // The entry and its NUL must end strictly before `end`, which keeps the
    // last byte zero. Compared as a count of free bytes, so that a long text
    // cannot wrap a pointer sum.
    const auto room = static_cast<size_t>(end - cursor);
    if (length >= room || room - length < 2) {
        return;
    }
    std::memcpy(cursor, text, length + 1);
    cursor += length + 1;
}

// The argument text's share of the _EXTARGS entry.
constexpr size_t max_args_length = 246;

// `name` then at most `limit` bytes of `value`, NUL-terminated, into
// `staging` (which has room for any name here and 246 bytes of value).
void format_entry(char *staging, const char *name, const char *value, size_t limit) {
    const size_t name_length = std::strlen(name);
    std::memcpy(staging, name, name_length);
    size_t length = 0;
    while (length < limit && value[length] != '\0') {
        ++length;
    }
    std::memcpy(staging + name_length, value, length);
    staging[name_length + length] = '\0';
}

// `value` in decimal without leading zeros, written at the end of `digits`
// (16 bytes); returns its first character.
const char *format_decimal(char (&digits)[16], uint32_t value) {
    char *first = digits + sizeof digits - 1;
    *first = '\0';
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return first;
}

// Places every captured environment entry, in order, by the rule of
// block_append, entry by entry: an entry goes in only if it and its NUL leave
// at least one byte free, and one that does not fit is left out whole while
// later ones may still go in. The snapshot holds the entries end to end as
// the block does, so each run of entries that fits is a single copy, and
// only the entries at the place where the block fills up are looked at one
// by one: placed one by one, create misses its goal (bench/README.md, "Kept
// for a goal").
void place_environment(unsigned char *&cursor, const unsigned char *end) {
    const environment_snapshot &env = g_instance.env;
    const char *next = env.text;
    const char *const text_end = env.text + env.bytes;
    while (next != text_end) {
        const auto room = static_cast<size_t>(end - cursor);
        if (room < 2 || room - 2 < env.shortest) {
            return;  // not even the shortest entry fits any more
        }
        // The longest run of whole entries from `next` that leaves a byte
        // free: everything that is left, or up to the last NUL before
        // next[room - 1].
        auto run = static_cast<size_t>(text_end - next);
        if (run >= room) {
            run = room - 1;
            while (run != 0 && next[run - 1] != '\0') {
                --run;
            }
        }
        std::memcpy(cursor, next, run);
        cursor += run;
        next += run;
        if (next != text_end) {
            // This entry does not fit: leave it out and go on after it.
            next += std::strlen(next) + 1;
        }
    }
}

}  // namespace

// The block starts on a cache line. Reads of whole lines then touch as few
// lines as the host's own aligned buffers do, and copies of 2 KiB and more
// run at the speed of aligned ones, wherever the heap would have put the
// block (bench/README.md, "Kept for a goal"). calloc is kept because it hands over fresh pages
// already zeroed, so a large region costs nothing to clear: the block is taken with a line's worth
// of bytes more than it needs and starts at the first line boundary after the allocation's first
// byte. The byte just before the block holds its distance from the allocation's start (1 to
// block_alignment), which release_info_block() needs to free it.
namespace {

constexpr size_t block_alignment = 64;

unsigned char *allocate_aligned_block(uint32_t length) {
    if (static_cast<size_t>(length) > SIZE_MAX - block_alignment) {
        return nullptr;  // a 32-bit build cannot hold the block and its line
    }
    auto *storage = static_cast<unsigned char *>(std::calloc(length + block_alignment, 1));
    if (storage == nullptr) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(storage);
    const size_t shift = block_alignment - start % block_alignment;  // 1 to 64
    unsigned char *block = storage + shift;
    block[-1] = static_cast<unsigned char>(shift);
    return block;
}

}  // namespace

void release_info_block() noexcept {
    unsigned char *block = g_instance.region.block;
    if (block != nullptr) {
        std::free(block - block[-1]);
    }
    g_instance.region.block = nullptr;
    g_instance.region.block_size = 0;
}

bool build_info_block() noexcept {
    region_config &region = g_instance.region;
    const uint32_t process_id = current_process_id();
    release_info_block();

    const auto length = static_cast<uint32_t>(region.size);
    // A size of 0 is an empty block, not a failure: the allocation still
    // has its line of room in front, of which the block uses none.
    unsigned char *block = allocate_aligned_block(length);
    if (block == nullptr) {
        return false;
    }
    region.block = block;
    region.block_size = length;

    unsigned char *cursor = block;
    const unsigned char *const end = block + length;
    // The two entries of our own are put together in a staging area; every
    // create makes them, so without the cost of a printf-style formatter.
    char staging[256];
    if (g_instance.ext_args != nullptr && g_instance.ext_args[0] != '\0') {
        format_entry(staging, "_EXTARGS=", g_instance.ext_args, max_args_length);
        block_append(cursor, end, staging);
    }
    char digits[16];
    format_entry(staging, "_SIMPID=", format_decimal(digits, process_id), sizeof digits);
    block_append(cursor, end, staging);

    place_environment(cursor, end);
    return true;
}

}  // namespace siminfo
