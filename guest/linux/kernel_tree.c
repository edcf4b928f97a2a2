/*
 * The region's node in the kernel's device tree in sysfs (kernel_tree.h).
 */
#define _FILE_OFFSET_BITS 64 /* NOLINT: large inode numbers on 32-bit ARM */
#define _XOPEN_SOURCE 700    /* NOLINT: POSIX.1-2008 with XSI (realpath with a null buffer) */

#include "kernel_tree.h"

#include "siminfo_fdt.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The most a property file is read to: the kernel shows no property of a
 * node the rule reads that comes near it. */
#define LARGEST_PROPERTY ((size_t)1024 * 1024)

int tree_kernel_order(const char *folder, uint64_t *position) {
    struct stat info;
    if (stat(folder, &info) != 0) {
        return 0;
    }
    *position = (uint64_t)info.st_ino;
    return 1;
}

int sysfs_join(char *joined, size_t capacity, const char *folder, const char *name) {
    const int length = snprintf(joined, capacity, "%s/%s", folder, name);
    return length > 0 && (size_t)length < capacity;
}

/* One property, read whole into `bytes` (malloc'd). 1 when read; 0 when
 * the node has no such property or it cannot be read. */
static int read_value(const char *folder, const char *name, siminfo_fdt_value *value) {
    char path[1200];
    unsigned char *bytes = NULL;
    size_t length = 0;
    size_t capacity = 64;
    int fd = -1;
    value->bytes = NULL;
    value->length = 0;
    if (!sysfs_join(path, sizeof path, folder, name) || (fd = open(path, O_RDONLY)) < 0) {
        return 0;
    }
    bytes = (unsigned char *)malloc(capacity);
    while (bytes != NULL) {
        ssize_t got = 0;
        if (length == capacity) {
            unsigned char *larger = NULL;
            if (capacity >= LARGEST_PROPERTY) {
                break;
            }
            larger = (unsigned char *)realloc(bytes, capacity * 2);
            if (larger == NULL) {
                break;
            }
            bytes = larger;
            capacity *= 2;
        }
        got = read(fd, bytes + length, capacity - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        if (got == 0) {
            close(fd);
            value->bytes = bytes;
            value->length = (uint32_t)length;
            return 1;
        }
        length += (size_t)got;
    }
    close(fd);
    free(bytes);
    return 0;
}

/* The properties the rule reads of the node in `folder`. */
static void read_node(const char *folder, siminfo_fdt_node *node) {
    read_value(folder, "compatible", &node->compatible);
    read_value(folder, "status", &node->status);
    read_value(folder, "reg", &node->reg);
    read_value(folder, "#address-cells", &node->address_cells);
    read_value(folder, "#size-cells", &node->size_cells);
    read_value(folder, "ranges", &node->ranges);
}

/* The values read_value allocated: a value's bytes are const to the rule,
 * and this is where they were allocated. */
static void free_value(const siminfo_fdt_value *value) {
    void *bytes = NULL;
    memcpy(&bytes, &value->bytes, sizeof bytes);
    free(bytes);
}

static void free_node(siminfo_fdt_node *node) {
    free_value(&node->compatible);
    free_value(&node->status);
    free_value(&node->reg);
    free_value(&node->address_cells);
    free_value(&node->size_cells);
    free_value(&node->ranges);
    siminfo_fdt_node_clear(node);
}

/* Copies `text` into `to` of `capacity` bytes; 0 when it does not fit. */
static int copy_text(char *to, size_t capacity, const char *text) {
    const int length = snprintf(to, capacity, "%s", text);
    return length >= 0 && (size_t)length < capacity;
}

static int is_folder(const char *path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

/* What is known of the best candidate so far. */
struct search {
    tree_order order;
    uint32_t cells[2];
    int found;
    uint64_t position;
    struct tree_region *region;
};

/* Judges each child node of `folder` (whose path in the tree is `path`)
 * that comes before the best found so far. With `reserved` set, notes the
 * first child called /reserved-memory there instead: its folder and
 * position. */
static void search_children(const char *folder, const char *path, struct search *search,
                            char *reserved, size_t reserved_capacity, uint64_t *reserved_at) {
    DIR *children = opendir(folder);
    struct dirent *entry = NULL;
    int have_reserved = 0;
    if (children == NULL) {
        return;
    }
    while ((entry = readdir(children)) != NULL) {
        char child[1024];
        uint64_t position = 0;
        siminfo_fdt_node node;
        uint64_t base = 0;
        uint32_t size = 0;
        if (entry->d_name[0] == '.' || !sysfs_join(child, sizeof child, folder, entry->d_name) ||
            !is_folder(child) || !search->order(child, &position)) {
            continue;
        }
        if (reserved != NULL &&
            siminfo_fdt_is_reserved_memory((const unsigned char *)entry->d_name,
                                           (uint32_t)strlen(entry->d_name)) &&
            (!have_reserved || position < *reserved_at) &&
            copy_text(reserved, reserved_capacity, child)) {
            *reserved_at = position;
            have_reserved = 1;
        }
        if (search->found && position >= search->position) {
            continue;
        }
        siminfo_fdt_node_clear(&node);
        read_node(child, &node);
        if (siminfo_fdt_region(&node, search->cells, &base, &size) &&
            (size_t)snprintf(search->region->path, sizeof search->region->path, "%s/%s", path,
                             entry->d_name) < sizeof search->region->path &&
            copy_text(search->region->folder, sizeof search->region->folder, child)) {
            search->region->base = base;
            search->region->size = size;
            search->position = position;
            search->found = 1;
        }
        free_node(&node);
    }
    closedir(children);
    if (reserved != NULL && !have_reserved) {
        reserved[0] = '\0';
    }
}

int tree_find_region(const char *tree, tree_order order, struct tree_region *found) {
    struct search search;
    siminfo_fdt_node root;
    char reserved[1024] = "";
    uint64_t reserved_at = 0;
    if (strlen(tree) >= sizeof found->folder) {
        return 0;
    }
    memset(&search, 0, sizeof search);
    search.order = order;
    search.region = found;
    siminfo_fdt_node_clear(&root);
    read_value(tree, "#address-cells", &root.address_cells);
    read_value(tree, "#size-cells", &root.size_cells);
    siminfo_fdt_root_cells(&root, search.cells);
    free_node(&root);
    search_children(tree, "", &search, reserved, sizeof reserved, &reserved_at);
    if (reserved[0] != '\0' && (!search.found || reserved_at < search.position)) {
        siminfo_fdt_node node;
        siminfo_fdt_node_clear(&node);
        read_node(reserved, &node);
        if (siminfo_fdt_reserved_honoured(&node, search.cells)) {
            char path[512];
            if ((size_t)snprintf(path, sizeof path, "/%s", strrchr(reserved, '/') + 1) <
                sizeof path) {
                search_children(reserved, path, &search, NULL, 0, NULL);
            }
        }
        free_node(&node);
    }
    return search.found;
}

int tree_exported_file(const char *devices, const struct tree_region *region, char *file,
                       size_t capacity) {
    DIR *listing = opendir(devices);
    struct dirent *device = NULL;
    char *node = realpath(region->folder, NULL);
    int found = 0;
    if (listing == NULL || node == NULL) {
        if (listing != NULL) {
            closedir(listing);
        }
        free(node);
        return 0;
    }
    while (!found && (device = readdir(listing)) != NULL) {
        char folder[1024];
        char link[1100];
        char *of_node = NULL;
        DIR *files = NULL;
        struct dirent *entry = NULL;
        if (device->d_name[0] == '.' ||
            !sysfs_join(folder, sizeof folder, devices, device->d_name) ||
            !sysfs_join(link, sizeof link, folder, "of_node") ||
            (of_node = realpath(link, NULL)) == NULL) {
            continue;
        }
        if (strcmp(of_node, node) == 0 && (files = opendir(folder)) != NULL) {
            while (!found && (entry = readdir(files)) != NULL) {
                const size_t n = strlen(entry->d_name);
                if (n > 5 && strcmp(entry->d_name + n - 5, ".sram") == 0) {
                    found = sysfs_join(file, capacity, folder, entry->d_name);
                }
            }
            closedir(files);
        }
        free(of_node);
    }
    closedir(listing);
    free(node);
    return found;
}
