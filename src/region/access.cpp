// Mapping the region and serving the target's accesses to it.
//
// To the target the region is read-only memory: reads return the block's
// bytes, writes are traced and dropped. The host promises to keep accesses
// inside the mapped range, but the read path bounds itself anyway: every
// byte outside the block reads as zero and no byte outside it is touched.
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

// Allocates nothing and does no work beyond the trace test and the copy.
void VORN_EXT_CALL vorn_ext_read_mem(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept {
    if (trace_enabled()) {
        ext_message("vorn_ext_read_mem(offset=0x%x,size=0x%x) called\n",
                    static_cast<unsigned>(offset), static_cast<unsigned>(size));
    }
    const region_config &region = g_instance.region;
    // Bytes of the access that lie inside the block; the rest are zero.
    // Computed as a difference so that offsets near 0xFFFFFFFF cannot wrap.
    const uint32_t inside =
        offset < region.block_size ? std::min(size, region.block_size - offset) : 0;
    const unsigned char *source = region.block + (inside != 0 ? offset : 0);
    const vorn_ext_host *host = g_instance.desc.host;

    if (host == nullptr || host->reverse_bytes == 0) {
        if (inside != 0) {
            std::memcpy(buffer, source, inside);
        }
        if (inside != size) {
            std::memset(buffer + inside, 0, size - inside);
        }
        return;
    }
    // Reversed: byte i of the access goes to position size - 1 - i.
    if (size == 4 && inside == 4) {
        buffer[0] = source[3];
        buffer[1] = source[2];
        buffer[2] = source[1];
        buffer[3] = source[0];
        return;
    }
    uint8_t *out = buffer + size;
    for (uint32_t i = 0; i < inside; ++i) {
        *--out = source[i];
    }
    if (inside != size) {
        std::memset(buffer, 0, size - inside);
    }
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
