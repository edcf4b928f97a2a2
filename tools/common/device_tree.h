// The machine's flattened device tree with the region's node added
// (docs/devicetree.md), edited with libfdt: siminfo-host --dtb and
// siminfo-qemu write it. The tree is read by the rule of siminfo_fdt.h, the
// one every reader of trees in this project follows.
#ifndef SIMINFO_TOOLS_DEVICE_TREE_H
#define SIMINFO_TOOLS_DEVICE_TREE_H

#include <cstdint>
#include <string>
#include <vector>

namespace siminfo_tool {

// What the region is for, which decides where it may lie.
enum class region_use {
    image,   // an image for the machine's loader (--format raw): inside RAM
    device,  // a device that the host maps (a simulator's plug-in): anywhere free
};

// The node to add: the region, what it is for, and the extension's argument
// text (null when it has none), which the node carries as
// spike,plugin-params, where Spike's --dtb-discovery hands it to the
// plug-in that it starts for the node.
struct region_node {
    uint64_t base = 0;
    uint32_t size = 0;
    region_use use = region_use::device;
    const std::string *args = nullptr;
};

// Reads the tree in `machine_tree` and returns it in `with_node` with the
// region's node added: at the root, compatible "siminfo,region" and
// "mmio-sram" with one exported child, and for a region inside RAM an entry
// with no-map under /reserved-memory. On failure returns false and sets
// `error` to one sentence: the bytes are no tree, the tree already has the
// node, the region overlaps the edge of RAM or another device's registers,
// its addresses do not fit the tree's cells, or an image would lie where
// nothing is memory. `tree_name` names the tree in messages.
bool add_region_node(const std::vector<unsigned char> &machine_tree, const std::string &tree_name,
                     const region_node &region, std::vector<unsigned char> &with_node,
                     std::string &error);

// Reads the whole of the file at `path` (a device tree) into `bytes`. On
// failure returns false and sets `error` to one sentence naming the file,
// the reason and `hint` (what to do, after a semicolon).
bool read_tree_file(const std::string &path, const std::string &hint,
                    std::vector<unsigned char> &bytes, std::string &error);

}  // namespace siminfo_tool

#endif  // SIMINFO_TOOLS_DEVICE_TREE_H
