// Mapping the region and serving the target's accesses to it.
//
// A target load from the region is answered with the block's bytes; a target
// store is traced and has no other effect, so the target sees a ROM. Hosts
// are expected to send only accesses inside the mapped range, yet the read
// path checks its own bounds: a byte outside the block reads as zero, and no
// memory beyond the block is ever read.
#include "../instance.h"

#include <algorithm>
#include <cstring>

namespace siminfo {

vorn_ext_bool VORN_EXT_CALL vorn_ext_setup() noexcept {
    ext_message("vorn_ext_setup called\n");
    const vorn_ext_desc &desc = g_instance.desc;
    if (desc.host != nullptr && desc.host->map_region != nullptr) {
        desc.host->map_region(desc.host_handle, g_instance.region.base, g_instance.region.size, 0,
                              0);
    }
    return 1;
}

namespace {

#if defined(__GNUC__)
#define SIMINFO_NOINLINE __attribute__((noinline))
#define SIMINFO_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define SIMINFO_NOINLINE
#define SIMINFO_UNLIKELY(x) (x)
#endif

// Unaligned loads and stores of one machine word; memcpy of a constant size
// compiles to a single move.
template <typename Word>
Word load(const unsigned char *from) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    return word;
}
template <typename Word>
void store(uint8_t *to, Word word) {
    std::memcpy(to, &word, sizeof word);
}

#if defined(__GNUC__)
inline uint16_t swap_bytes(uint16_t word) {
    return __builtin_bswap16(word);
}
inline uint32_t swap_bytes(uint32_t word) {
    return __builtin_bswap32(word);
}
inline uint64_t swap_bytes(uint64_t word) {
    return __builtin_bswap64(word);
}
#else
template <typename Word>
Word swap_bytes(Word word) {
    Word swapped = 0;
    for (size_t i = 0; i < sizeof word; ++i) {
        swapped = static_cast<Word>((swapped << 8) | ((word >> (8 * i)) & 0xFF));
    }
    return swapped;
}
#endif

// Byte i of `source` goes to position size - 1 - i of `buffer`: whole words
// from the front of the source land, byte-swapped, at the back of the buffer.
void copy_reversed(uint8_t *buffer, const unsigned char *source, uint32_t size) {
    uint32_t i = 0;
    for (; size - i >= 8; i += 8) {
        store(buffer + size - i - 8, swap_bytes(load<uint64_t>(source + i)));
    }
    for (; i < size; ++i) {
        buffer[size - 1 - i] = source[i];
    }
}

// An access that is not wholly inside the block (the host should send none,
// and there is no block before the first create): the bytes inside it are
// copied and every other byte reads as zero.
SIMINFO_NOINLINE void read_partly_outside(uint32_t offset, uint8_t *buffer, uint32_t size,
                                          bool reverse) {
    if (size == 0) {
        return;  // nothing to copy, and the buffer may be null
    }
    const region_config &region = g_instance.region;
    // Computed as a difference so that offsets near 0xFFFFFFFF cannot wrap.
    const uint32_t inside =
        offset < region.block_size ? std::min(size, region.block_size - offset) : 0;
    if (!reverse) {
        if (inside != 0) {
            std::memcpy(buffer, region.block + offset, inside);
        }
        std::memset(buffer + inside, 0, size - inside);
        return;
    }
    // Reversed, the inside bytes take the buffer's last positions.
    if (inside != 0) {
        copy_reversed(buffer + (size - inside), region.block + offset, inside);
    }
    std::memset(buffer, 0, size - inside);
}

// The copy of a read, after its trace line. The common accesses, wholly
// inside the block and of a machine word or less, are a load and a store;
// nothing here calls out except memcpy for longer forward reads.
inline void copy_read(uint32_t offset, uint8_t *buffer, uint32_t size) {
    const region_config &region = g_instance.region;
    // The host's byte order, read afresh at every read.
    const vorn_ext_host *host = g_instance.desc.host;
    if (SIMINFO_UNLIKELY(offset >= region.block_size || size > region.block_size - offset)) {
        read_partly_outside(offset, buffer, size, host != nullptr && host->reverse_bytes != 0);
        return;
    }
    const unsigned char *source = region.block + offset;
    if (host == nullptr || host->reverse_bytes == 0) {
        switch (size) {
            case 4:
                store(buffer, load<uint32_t>(source));
                return;
            case 1:
                buffer[0] = source[0];
                return;
            case 2:
                store(buffer, load<uint16_t>(source));
                return;
            case 8:
                store(buffer, load<uint64_t>(source));
                return;
            case 0:
                return;  // the buffer may be null
            default:
                std::memcpy(buffer, source, size);
                return;
        }
    }
    switch (size) {
        case 4:
            store(buffer, swap_bytes(load<uint32_t>(source)));
            return;
        case 1:
            buffer[0] = source[0];
            return;
        case 2:
            store(buffer, swap_bytes(load<uint16_t>(source)));
            return;
        default:
            copy_reversed(buffer, source, size);
            return;
    }
}

// A read with tracing on: the line first, then the copy (which reads the
// host's byte order only after the line went out).
SIMINFO_NOINLINE void traced_read(uint32_t offset, uint8_t *buffer, uint32_t size) {
    ext_message("vorn_ext_read_mem(offset=0x%x,size=0x%x) called\n", static_cast<unsigned>(offset),
                static_cast<unsigned>(size));
    copy_read(offset, buffer, size);
}

}  // namespace

// Allocates nothing. With tracing off this is the trace test, the bounds
// test and the copy: no call is made for word-sized reads, so the function
// needs no stack frame.
void VORN_EXT_CALL vorn_ext_read_mem(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept {
    if (SIMINFO_UNLIKELY(trace_enabled())) {
        traced_read(offset, buffer, size);
        return;
    }
    copy_read(offset, buffer, size);
}

// The target's data is not read: the region does not change.
void VORN_EXT_CALL vorn_ext_write_mem(uint32_t offset, const uint8_t *data,
                                      uint32_t size) noexcept {
    static_cast<void>(data);
    if (trace_enabled()) {
        ext_message("vorn_ext_write_mem(offset=0x%x,size=0x%x) called\n",
                    static_cast<unsigned>(offset), static_cast<unsigned>(size));
    }
}

}  // namespace siminfo
