// Checks on what the probe program stored, shared by every test that runs
// it: the probe's result block against the region's bytes.
#ifndef SIMINFO_PROBE_CHECKS_H
#define SIMINFO_PROBE_CHECKS_H

#include "probe_layout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace siminfo_e2e {

// bytes[offset, offset + size).
inline std::vector<uint8_t> slice(const std::vector<uint8_t> &bytes, size_t offset, size_t size) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// The NUL-terminated text the probe stored at `offset` of `result`.
inline std::string probe_text(const std::vector<uint8_t> &result, size_t offset) {
    const char *start = reinterpret_cast<const char *>(result.data() + offset);
    return std::string(start, strnlen(start, PROBE_TEXT_CAPACITY));
}

// Each load's bytes, stored by the target in its own byte order, are the
// region's bytes at the offset loaded, for every width and misalignment of
// load<w>: load<w>[m][k] was loaded from region offset k * w + m.
inline void expect_loads_see_region(const std::vector<uint8_t> &result,
                                    const std::vector<uint8_t> &region) {
    struct width_table {
        size_t width;
        size_t array;  // offset of load<w>[0][0]
    };
    const width_table widths[] = {
        {1, offsetof(probe_result, load8)},
        {2, offsetof(probe_result, load16)},
        {4, offsetof(probe_result, load32)},
        {8, offsetof(probe_result, load64)},
    };
    for (const width_table &w : widths) {
        const size_t per_row = PROBE_SPAN / w.width;
        for (size_t m = 0; m < w.width; ++m) {
            for (size_t k = 0; k < per_row; ++k) {
                const size_t stored = w.array + (m * per_row + k) * w.width;
                const size_t loaded = k * w.width + m;
                EXPECT_EQ(slice(result, stored, w.width), slice(region, loaded, w.width))
                    << w.width << "-byte load at region offset " << loaded;
            }
        }
    }
}

}  // namespace siminfo_e2e

#endif  // SIMINFO_PROBE_CHECKS_H
