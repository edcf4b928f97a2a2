// A device tree laid out in folders as the Linux kernel shows its own in
// sysfs (/sys/firmware/devicetree/base): a folder a node, a file a property
// holding its bytes. As the kernel does it: a node's properties are those
// before its first child (it reads them with libfdt), and a second node or
// property of a name that its parent already has gets "#1" after it.
#ifndef SIMINFO_TEST_SYSFS_TREE_H
#define SIMINFO_TEST_SYSFS_TREE_H

#include <cstdint>
#include <string>
#include <vector>

namespace siminfo_test {

// Lays out the tree `fdt` under `folder` (created). Returns false, having
// failed the test, when libfdt cannot walk it.
bool lay_out_tree(const std::vector<uint8_t> &fdt, const std::string &folder);

// The kernel's order of the folders laid out last: it makes a node's folder
// before its children's and those before its next sibling's. For
// tree_find_region (guest/linux/kernel_tree.h).
extern "C" int laid_out_order(const char *folder, uint64_t *position);

}  // namespace siminfo_test

#endif  // SIMINFO_TEST_SYSFS_TREE_H
