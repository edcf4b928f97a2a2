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

// Byte i of the access is the block's byte at offset + i; it goes to
// position i of the buffer, or to position size - 1 - i when the host asks
// for reversed reads (read afresh at every read).
bool reversed() {
    const vorn_ext_host *host = g_instance.desc.host;
    return host != nullptr && host->reverse_bytes != 0;
}

void copy_reversed(uint8_t *buffer, const unsigned char *source, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) {
        buffer[size - 1 - i] = source[i];
    }
}

// An access that is not wholly inside the block (the host should send none,
// and there is no block before the first create): the bytes the block holds
// are copied and every other byte reads as zero. The part inside is computed
// as a difference, so that offsets near 0xFFFFFFFF cannot wrap round to the
// block's start. Kept out of line, like traced_read below, so that the
// common read needs no stack frame (bench/README.md, "Kept for a goal").
[[gnu::noinline]] void read_partly_outside(uint32_t offset, uint8_t *buffer, uint32_t size) {
    if (size == 0) {
        return;  // nothing to copy, and the buffer may be null
    }
    const region_config &region = g_instance.region;
    const uint32_t inside =
        offset < region.block_size ? std::min(size, region.block_size - offset) : 0;
    if (!reversed()) {
        if (inside != 0) {
            std::memcpy(buffer, region.block + offset, inside);
        }
        std::memset(buffer + inside, 0, size - inside);
        return;
    }
    // Reversed, the bytes inside take the buffer's last positions.
    if (inside != 0) {
        copy_reversed(buffer + (size - inside), region.block + offset, inside);
    }
    std::memset(buffer, 0, size - inside);
}

// A copy of a size known here compiles to one load and one store.
template <uint32_t size>
void copy_word(uint8_t *buffer, const unsigned char *source) {
    std::memcpy(buffer, source, size);
}

// The common access, wholly inside the block. A target's loads are of 1, 2,
// 4 or 8 bytes, and those are copied without a call, which a read of that
// size needs to meet its goal (bench/README.md, "Kept for a goal").
void copy_read(uint32_t offset, uint8_t *buffer, uint32_t size) {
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

// A read with tracing on: the line first, then the copy (which reads the
// host's byte order only after the line went out).
[[gnu::noinline]] void traced_read(uint32_t offset, uint8_t *buffer, uint32_t size) {
    ext_message("vorn_ext_read_mem(offset=0x%x,size=0x%x) called\n", static_cast<unsigned>(offset),
                static_cast<unsigned>(size));
    copy_read(offset, buffer, size);
}

}  // namespace

// Allocates nothing: with tracing off this is the trace test and the copy.
void VORN_EXT_CALL vorn_ext_read_mem(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept {
    if (trace_enabled()) {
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
