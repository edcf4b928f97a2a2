// The region's bytes as strings, for comparing whole images in tests.
#ifndef SIMINFO_BLOCK_IMAGE_H
#define SIMINFO_BLOCK_IMAGE_H

#include "test_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace siminfo_test {

// `size` bytes at `offset`, read in one access.
inline std::string read_image(const vorn_ext_desc *desc, uint32_t offset, uint32_t size) {
    const std::vector<uint8_t> bytes = read_bytes(desc, offset, size);
    return std::string(bytes.begin(), bytes.end());
}

// What a region of `size` bytes holding `entries` looks like: each entry and
// its NUL packed from offset 0, then zeros to the end.
inline std::string packed_image(const std::vector<std::string> &entries, uint32_t size) {
    std::string image;
    for (const std::string &entry : entries) {
        image += entry;
        image.push_back('\0');
    }
    image.resize(size, '\0');
    return image;
}

inline std::string simpid_entry() {
    return "_SIMPID=" + std::to_string(process_id());
}

}  // namespace siminfo_test

#endif  // SIMINFO_BLOCK_IMAGE_H
