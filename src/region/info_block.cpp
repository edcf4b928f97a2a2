// The information block: the bytes behind the region, as target software
// reads them.
//
// A list of NUL-terminated entries packed from offset 0, then zeros to the
// end, so the list ends with an empty string and the last byte is always 0:
//   _EXTARGS=<first 246 bytes of the argument text>   (when there is text)
//   _SIMPID=<process id in decimal>
//   every environment entry captured at load, in order
// An entry that does not fit is left out whole and later, shorter ones may
// still be placed.
#include "../instance.h"

#include <cstdlib>
#include <cstring>

namespace siminfo {

void block_append(unsigned char *&cursor, const unsigned char *end, const char *text) noexcept {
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

void release_info_block() noexcept {
    std::free(g_instance.region.block);
    g_instance.region.block = nullptr;
    g_instance.region.block_size = 0;
}

bool build_info_block() noexcept {
    region_config &region = g_instance.region;
    const uint32_t process_id = current_process_id();
    release_info_block();

    const auto length = static_cast<uint32_t>(region.size);
    // calloc(0) may return null; a size of 0 is an empty block, not a
    // failure, so ask for one byte and use none of it.
    auto *block = static_cast<unsigned char *>(std::calloc(length != 0 ? length : 1, 1));
    if (block == nullptr) {
        return false;
    }
    region.block = block;
    region.block_size = length;

    unsigned char *cursor = block;
    const unsigned char *const end = block + length;
    char staging[256];
    if (g_instance.ext_args != nullptr && g_instance.ext_args[0] != '\0') {
        std::snprintf(staging, sizeof staging, "_EXTARGS=%.246s", g_instance.ext_args);
        block_append(cursor, end, staging);
    }
    std::snprintf(staging, sizeof staging, "_SIMPID=%lu", static_cast<unsigned long>(process_id));
    block_append(cursor, end, staging);

    const char *entry = g_instance.env.text;
    for (size_t i = 0; i < g_instance.env.count; ++i) {
        block_append(cursor, end, entry);
        entry += std::strlen(entry) + 1;
    }
    return true;
}

}  // namespace siminfo
