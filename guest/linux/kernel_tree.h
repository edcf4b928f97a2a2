/*
 * The region's node in the running kernel's device tree, which sysfs shows
 * as one folder a node and one file a property, judged by the rule of
 * siminfo_fdt.h, the rule siminfo_fdt_find() applies to a tree's bytes.
 * Part of siminfo-read; prints nothing.
 */
#ifndef SIMINFO_READ_KERNEL_TREE_H
#define SIMINFO_READ_KERNEL_TREE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSFS_DEVICE_TREE "/sys/firmware/devicetree/base"
#define SYSFS_PLATFORM_DEVICES "/sys/bus/platform/devices"

/* Sets `joined` to "folder/name", a path in sysfs; 0 when it does not fit
 * in `capacity` bytes. */
int sysfs_join(char *joined, size_t capacity, const char *folder, const char *name);

struct tree_region {
    char folder[1024]; /* the node's folder */
    char path[512];    /* its path in the tree, e.g. "/siminfo@60000000" */
    uint64_t base;
    uint32_t size;
};

/* Where the folder of a node stands in the tree's order: a smaller
 * position comes first. 0 when it cannot be told. */
typedef int (*tree_order)(const char *folder, uint64_t *position);

/* The kernel's order. The kernel makes the tree's folders one node after
 * the other in the tree's order (a node, its children, then its next
 * sibling), and sysfs numbers each folder (its inode) higher than the one
 * made before it; a directory listing gives them in another order. */
int tree_kernel_order(const char *folder, uint64_t *position);

/* Looks for the region's node in the tree whose root folder is `tree`
 * (SYSFS_DEVICE_TREE): among the root's children and those of
 * /reserved-memory, the first in `order` that the rule takes. Returns 1 and
 * fills *found; 0 when there is none or no such folder. */
int tree_find_region(const char *tree, tree_order order, struct tree_region *found);

/* The file in which the kernel's SRAM driver exports the node's bytes (the
 * node is also "mmio-sram" with an exported block): among the platform
 * devices in `devices` (SYSFS_PLATFORM_DEVICES), the one whose of_node is
 * the node's folder has a file "<address>.sram". Returns 1 and sets `file`;
 * 0 when there is none. */
int tree_exported_file(const char *devices, const struct tree_region *region, char *file,
                       size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* SIMINFO_READ_KERNEL_TREE_H */
