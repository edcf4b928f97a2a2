// The rare cases of the access path (access.h), and the mapping.
#include "access.h"

#include <algorithm>

namespace siminfo {

void map_region() noexcept {
    const vorn_ext_desc &desc = g_instance.desc;
    if (desc.host != nullptr && desc.host->map_region != nullptr) {
        desc.host->map_region(desc.host_handle, g_instance.region.base, g_instance.region.size, 0,
                              0);
    }
}

// The part inside is computed as a difference, so that offsets near
// 0xFFFFFFFF cannot wrap round to the block's start. Kept out of line so
// that the common read needs no stack frame (bench/README.md, "Kept for a
// goal").
[[gnu::noinline]] void read_partly_outside(uint32_t offset, uint8_t *buffer,
                                           uint32_t size) noexcept {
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

}  // namespace siminfo
