/*
 * Writes a flattened device tree out as real folders and files and remembers the order in which
 * its folders were made. lay_out_tree walks the nodes with libfdt, parent before children, and
 * fills g_order, which laid_out_order then looks up. The map is emptied at the start of each
 * layout, so positions hold for the last tree only.
 */
#include "sysfs_tree.h"

#include <libfdt.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace siminfo_test {
namespace {

namespace fs = std::filesystem;

// Folder -> its place in the order in which the kernel made it.
std::map<std::string, uint64_t> g_order;

// The kernel's name for an entry of `folder`: `name`, or `name#N` when the
// folder already has one of that name.
fs::path safe_name(const fs::path &folder, const std::string &name) {
    fs::path path = folder / name;
    // Counts up until a name is free: a third `reg` finds `reg` and `reg#1` taken and becomes
    // `reg#2`.
    for (int i = 1; fs::exists(path); ++i) {
        path = folder / (name + "#" + std::to_string(i));
    }
    return path;
}

}  // namespace

bool lay_out_tree(const std::vector<uint8_t> &bytes, const std::string &folder) {
    const void *fdt = bytes.data();
    g_order.clear();
    std::vector<fs::path> path{fs::path(folder)};
    fs::create_directories(path[0]);
    uint64_t made = 0;
    int depth = 0;
    for (int node = 0; node >= 0 && depth >= 0; node = fdt_next_node(fdt, node, &depth)) {
        if (depth < 0) {
            break;
        }
        if (node != 0) {
            // Drops the folders of the branch just left: at depth 1 only path[0], the root's,
            // stays, so back() is the new node's parent.
            path.resize(static_cast<size_t>(depth));
            int length = 0;
            const char *name = fdt_get_name(fdt, node, &length);
            if (name == nullptr) {
                ADD_FAILURE() << "libfdt cannot read a node's name: " << fdt_strerror(length);
                return false;
            }
            path.push_back(safe_name(path.back(), std::string(name, static_cast<size_t>(length))));
            fs::create_directory(path.back());
        }
        g_order[path.back().string()] = made++;
        int property = 0;
        fdt_for_each_property_offset(property, fdt, node) {
            const char *name = nullptr;
            int length = 0;
            const auto *value =
                static_cast<const char *>(fdt_getprop_by_offset(fdt, property, &name, &length));
            if (value == nullptr || name == nullptr) {
                ADD_FAILURE() << "libfdt cannot read a property: " << fdt_strerror(length);
                return false;
            }
            std::ofstream(safe_name(path.back(), name), std::ios::binary)
                .write(value, static_cast<std::streamsize>(length));
        }
    }
    return true;
}

extern "C" int laid_out_order(const char *folder, uint64_t *position) {
    // Keys are compared as text, so `folder` must be spelled as lay_out_tree joined it. An unknown
    // one leaves *position untouched.
    const auto at = g_order.find(folder);
    if (at == g_order.end()) {
        return 0;
    }
    *position = at->second;
    return 1;
}

}  // namespace siminfo_test
