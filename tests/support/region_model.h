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

// A region of `size` bytes holding `entries` by the rule: in order, each
// with its NUL, when that leaves the region's last byte free (an entry that
// does not fit is left out, and later ones may still fit); zeros elsewhere.
inline std::vector<uint8_t> place_entries(const std::vector<std::string> &entries, uint32_t size) {
    std::vector<uint8_t> region(size, 0);
    size_t at = 0;
    for (const std::string &entry : entries) {
        if (at + entry.size() + 1 < size) {
            std::copy(entry.begin(), entry.end(), region.begin() + static_cast<std::ptrdiff_t>(at));
            at += entry.size() + 1;
        }
    }
    return region;
}

}  // namespace siminfo_model

#endif  // SIMINFO_REGION_MODEL_H
