// Serving the target's accesses to the region, and mapping it: what the
// callbacks of extension/callbacks.cpp call.
//
// A target load from the region is answered with the block's bytes; a target
// store has no effect, so the target sees a ROM. Hosts are expected to send
// only accesses inside the mapped range, yet the read path checks its own
// bounds: a byte outside the block reads as zero, and no memory beyond the
// block is ever read.
//
// The common read is inline here, so that read_mem compiles to the trace
// test and the copy with no call between (bench/README.md, "Kept for a
// goal"); the rare cases are out of line in access.cpp.
#ifndef SIMINFO_REGION_ACCESS_H
#define SIMINFO_REGION_ACCESS_H

#include "../instance.h"

#include <cstdint>
#include <cstring>

namespace siminfo {

// Asks the host, through map_region, to route the region's accesses here.
void map_region() noexcept;

// An access that is not wholly inside the block (the host should send none,
// and there is no block before the first create): the bytes the block holds
// are copied and every other byte reads as zero.
void read_partly_outside(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept;

// Byte i of the access is the block's byte at offset + i; it goes to
// position i of the buffer, or to position size - 1 - i when the host asks
// for reversed reads (read afresh at every read).
inline bool reversed() noexcept {
    const vorn_ext_host *host = g_instance.desc.host;
    return host != nullptr && host->reverse_bytes != 0;
}

inline void copy_reversed(uint8_t *buffer, const unsigned char *source, uint32_t size) noexcept {
    for (uint32_t i = 0; i < size; ++i) {
        buffer[size - 1 - i] = source[i];
    }
}

// A copy of a size known here compiles to one load and one store.
template <uint32_t size>
void copy_word(uint8_t *buffer, const unsigned char *source) noexcept {
    std::memcpy(buffer, source, size);
}

// A read of the block. A target's loads are of 1, 2, 4 or 8 bytes, and
// those are copied without a call, which a read of that size needs to meet
// its goal (bench/README.md, "Kept for a goal").
inline void copy_read(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept {
    const region_config &region = g_instance.region;
    if (offset >= region.block_size || size > region.block_size - offset || size == 0) {
        read_partly_outside(offset, buffer, size);
        return;
    }
    const unsigned char *source = region.block + offset;
    if (reversed()) {
        copy_reversed(buffer, source, size);
        return;
    }
    switch (size) {
        case 1:
            copy_word<1>(buffer, source);
            break;
        case 2:
            copy_word<2>(buffer, source);
            break;
        case 4:
            copy_word<4>(buffer, source);
            break;
        case 8:
            copy_word<8>(buffer, source);
            break;
        default:
            std::memcpy(buffer, source, size);
            break;
    }
}

}  // namespace siminfo

#endif  // SIMINFO_REGION_ACCESS_H
