// What the region must hold, worked out apart from the module: the entries
// a run gives it, placed by the region's rule. Header-only and free of
// GoogleTest, for the tests and the fuzz harnesses alike.
#ifndef SIMINFO_REGION_MODEL_H
#define SIMINFO_REGION_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace siminfo_model {

// The entries of a region built from the argument text `args` (none when it
// is empty) in a process with id `pid` and environment `environment`: the
// argument text cut at 246 bytes, the id, then every variable (entries that
// are empty or begin with "=" are no variables).
inline std::vector<std::string> region_entries(const std::string &args, uint32_t pid,
                                               const std::vector<std::string> &environment) {
    std::vector<std::string> entries;
    if (!args.empty()) {
        entries.push_back("_EXTARGS=" + args.substr(0, 246));
    }
    entries.push_back("_SIMPID=" + std::to_string(pid));
    for (const std::string &entry : environment) {
        if (!entry.empty() && entry[0] != '=') {
            entries.push_back(entry);
        }
    }
    return entries;
}

// The region's rule: `entries` placed in order from offset 0, each with its
// NUL, when that leaves the region's last byte free (an entry that does not
// fit is left out, and later ones may still fit). Returns the bytes placed,
// up to the last NUL; the rest of a region of `size` bytes is zero.
inline std::string placed_bytes(const std::vector<std::string> &entries, uint64_t size) {
    std::string placed;
    for (const std::string &entry : entries) {
        if (placed.size() + entry.size() + 1 < size) {
            placed += entry;
            placed += '\0';
        }
    }
    return placed;
}

// A whole region of `size` bytes holding `entries` by that rule.
inline std::vector<uint8_t> place_entries(const std::vector<std::string> &entries, uint32_t size) {
    const std::string placed = placed_bytes(entries, size);
    std::vector<uint8_t> region(placed.begin(), placed.end());
    region.resize(size, 0);
    return region;
}

}  // namespace siminfo_model

#endif  // SIMINFO_REGION_MODEL_H
