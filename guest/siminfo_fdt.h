/*
 * siminfo_fdt.h - finding the siminfo region in a flattened device tree.
 *
 * The region is described by a node whose "compatible" list holds
 * "siminfo,region" and whose "reg" is its base and size (the binding is in
 * docs/devicetree.md). This header is the one place where the rule for such
 * a node is written, and the rule is the one the Linux kernel reads a tree
 * by:
 *
 * - A node's properties are those before its first child, and of two with
 *   the same name the first counts (libfdt's fdt_getprop, and the kernel's
 *   tree, read them so).
 * - A node is available when it has no "status", or one whose first string
 *   is "okay" or "ok"; an empty "status" is not.
 * - A bus gives its children's "reg" in the cells of its #address-cells and
 *   #size-cells, the first cell of each; one that is missing, or shorter
 *   than a cell, is inherited, and the root's default is 1 (as the kernel
 *   has it, where the format's text says 2 and 1).
 * - The region's node is a child of the root, or a child of /reserved-memory
 *   (the first child of the root named "reserved-memory" or
 *   "reserved-memory@..."), and there only while the kernel honours that
 *   node: its #address-cells and #size-cells equal the root's, and it has
 *   "ranges" (the kernel ignores every reservation in it otherwise).
 * - Its "reg" is one base and one size, of 1 or 2 cells each, the size 1 to
 *   0xFFFFFFFF bytes.
 * - Of several, the first in the tree's order wins: a node before its
 *   children, /reserved-memory's children where /reserved-memory stands.
 *
 * siminfo_fdt_find() applies the rule to a tree's bytes, as firmware has
 * them; the siminfo_fdt_node functions apply it to properties read from
 * elsewhere (siminfo-read reads the kernel's tree in sysfs; siminfo-host and
 * the Spike plug-in read trees they edit or run with).
 *
 * Freestanding C99 (and C++): no libc, no allocation, no globals. Trees are
 * read a byte at a time, big-endian as the format stores them, so any
 * alignment and byte order will do.
 *
 *   uint64_t base;
 *   uint32_t size;
 *   if (siminfo_fdt_find(dtb, SIMINFO_FDT_ANY_LENGTH, &base, &size) == 1)
 *       ... the region is `size` bytes at `base` ...
 */
#ifndef SIMINFO_FDT_H
#define SIMINFO_FDT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The compatible string of the region's node. */
#define SIMINFO_FDT_COMPATIBLE "siminfo,region"

/* For siminfo_fdt_find: the tree's size is known only to the tree itself
 * (firmware handed a pointer at entry). */
#define SIMINFO_FDT_ANY_LENGTH 0xFFFFFFFFu

static inline uint32_t siminfo_fdt_u32(const unsigned char *at) {
    return ((uint32_t)at[0] << 24) | ((uint32_t)at[1] << 16) | ((uint32_t)at[2] << 8) |
           (uint32_t)at[3];
}

/* 1 when the `length` bytes at `at` begin with `text` and a NUL. */
static inline int siminfo_fdt_text_is(const unsigned char *at, uint32_t length, const char *text) {
    uint32_t i = 0;
    for (; i < length && text[i] != '\0'; ++i) {
        if (at[i] != (unsigned char)text[i]) {
            return 0;
        }
    }
    return i < length && text[i] == '\0' && at[i] == 0;
}

/* 1 when the first string of the `length` bytes at `at` (up to their first
 * NUL, or all of them) is `text`. */
static inline int siminfo_fdt_first_string_is(const unsigned char *at, uint32_t length,
                                              const char *text) {
    uint32_t i = 0;
    for (; i < length && at[i] != 0; ++i) {
        if (text[i] == '\0' || at[i] != (unsigned char)text[i]) {
            return 0;
        }
    }
    return text[i] == '\0';
}

/* 1 when the string list of `length` bytes at `at` holds `text`; a last
 * string without its NUL is none. */
static inline int siminfo_fdt_list_has(const unsigned char *at, uint32_t length, const char *text) {
    uint32_t start = 0;
    while (start < length) {
        uint32_t end = start;
        while (end < length && at[end] != 0) {
            ++end;
        }
        if (end < length && siminfo_fdt_text_is(at + start, end - start + 1, text)) {
            return 1;
        }
        start = end + 1;
    }
    return 0;
}

/* Reads `cells` (1 or 2) big-endian cells at `at`. */
static inline uint64_t siminfo_fdt_cells(const unsigned char *at, uint32_t cells) {
    uint64_t value = siminfo_fdt_u32(at);
    if (cells == 2) {
        value = (value << 32) | siminfo_fdt_u32(at + 4);
    }
    return value;
}

/* --- One node, by the properties the rule reads ------------------------ */

/* A property's value; `bytes` is null when the node has no such property. */
typedef struct siminfo_fdt_value {
    const unsigned char *bytes;
    uint32_t length;
} siminfo_fdt_value;

/* What the rule reads of a node: the first property of each name. */
typedef struct siminfo_fdt_node {
    siminfo_fdt_value compatible;
    siminfo_fdt_value status;
    siminfo_fdt_value reg;
    siminfo_fdt_value address_cells; /* #address-cells */
    siminfo_fdt_value size_cells;    /* #size-cells */
    siminfo_fdt_value ranges;
} siminfo_fdt_node;

static inline void siminfo_fdt_node_clear(siminfo_fdt_node *node) {
    siminfo_fdt_value none;
    none.bytes = NULL;
    none.length = 0;
    node->compatible = none;
    node->status = none;
    node->reg = none;
    node->address_cells = none;
    node->size_cells = none;
    node->ranges = none;
}

/* Takes the property `name` (a string that ends within `name_room` bytes)
 * into `node` when it is one the rule reads and the node has none of that
 * name yet. */
static inline void siminfo_fdt_node_property(siminfo_fdt_node *node, const unsigned char *name,
                                             uint32_t name_room, const unsigned char *value,
                                             uint32_t length) {
    siminfo_fdt_value *slot = NULL;
    if (siminfo_fdt_text_is(name, name_room, "compatible")) {
        slot = &node->compatible;
    } else if (siminfo_fdt_text_is(name, name_room, "status")) {
        slot = &node->status;
    } else if (siminfo_fdt_text_is(name, name_room, "reg")) {
        slot = &node->reg;
    } else if (siminfo_fdt_text_is(name, name_room, "#address-cells")) {
        slot = &node->address_cells;
    } else if (siminfo_fdt_text_is(name, name_room, "#size-cells")) {
        slot = &node->size_cells;
    } else if (siminfo_fdt_text_is(name, name_room, "ranges")) {
        slot = &node->ranges;
    }
    if (slot != NULL && slot->bytes == NULL) {
        slot->bytes = value;
        slot->length = length;
    }
}

/* 1 when the node is available: no "status", or one whose first string is
 * "okay" or "ok". */
static inline int siminfo_fdt_available(const siminfo_fdt_node *node) {
    const siminfo_fdt_value *status = &node->status;
    if (status->bytes == NULL) {
        return 1;
    }
    return status->length > 0 &&
           (siminfo_fdt_first_string_is(status->bytes, status->length, "okay") ||
            siminfo_fdt_first_string_is(status->bytes, status->length, "ok"));
}

/* The cells in which `bus` gives its children's "reg": its own
 * #address-cells and #size-cells (the first cell of each), or `outer`'s
 * where one is missing or shorter than a cell. `outer` is what the bus's
 * parent gives; for the root pass SIMINFO_FDT_ROOT_DEFAULT_CELLS. */
#define SIMINFO_FDT_ROOT_DEFAULT_CELLS 1u
static inline void siminfo_fdt_child_cells(const siminfo_fdt_node *bus, const uint32_t outer[2],
                                           uint32_t cells[2]) {
    cells[0] = bus->address_cells.bytes != NULL && bus->address_cells.length >= 4
                   ? siminfo_fdt_u32(bus->address_cells.bytes)
                   : outer[0];
    cells[1] = bus->size_cells.bytes != NULL && bus->size_cells.length >= 4
                   ? siminfo_fdt_u32(bus->size_cells.bytes)
                   : outer[1];
}

/* The cells of the root's children. */
static inline void siminfo_fdt_root_cells(const siminfo_fdt_node *root, uint32_t cells[2]) {
    const uint32_t defaults[2] = {SIMINFO_FDT_ROOT_DEFAULT_CELLS, SIMINFO_FDT_ROOT_DEFAULT_CELLS};
    siminfo_fdt_child_cells(root, defaults, cells);
}

/* 1 when a child of the root named `name` (`length` bytes, without its
 * NUL) is called /reserved-memory: "reserved-memory" or
 * "reserved-memory@...". Only the first such child is the one. */
static inline int siminfo_fdt_is_reserved_memory(const unsigned char *name, uint32_t length) {
    static const char wanted[] = "reserved-memory";
    const uint32_t n = (uint32_t)(sizeof wanted - 1);
    uint32_t i = 0;
    if (length < n) {
        return 0;
    }
    for (; i < n; ++i) {
        if (name[i] != (unsigned char)wanted[i]) {
            return 0;
        }
    }
    return length == n || name[n] == '@';
}

/* 1 when the kernel honours /reserved-memory: its #address-cells and
 * #size-cells are there and equal the root's `root_cells`, and it has
 * "ranges". Otherwise it ignores every entry in it ("unsupported node
 * format"), and so does the rule. */
static inline int siminfo_fdt_reserved_honoured(const siminfo_fdt_node *reserved,
                                                const uint32_t root_cells[2]) {
    return reserved->address_cells.bytes != NULL && reserved->address_cells.length >= 4 &&
           siminfo_fdt_u32(reserved->address_cells.bytes) == root_cells[0] &&
           reserved->size_cells.bytes != NULL && reserved->size_cells.length >= 4 &&
           siminfo_fdt_u32(reserved->size_cells.bytes) == root_cells[1] &&
           reserved->ranges.bytes != NULL;
}

/* 1 and the base and size when a "reg" of `length` bytes at `reg`, read in
 * `cells`, is one base and one size, 1 or 2 cells each, with a size of 1 to
 * 0xFFFFFFFF bytes. */
static inline int siminfo_fdt_one_range(const unsigned char *reg, uint32_t length,
                                        const uint32_t cells[2], uint64_t *base, uint32_t *size) {
    uint64_t found;
    if (reg == NULL || cells[0] < 1 || cells[0] > 2 || cells[1] < 1 || cells[1] > 2 ||
        length != 4 * (cells[0] + cells[1])) {
        return 0;
    }
    found = siminfo_fdt_cells(reg + 4 * cells[0], cells[1]);
    if (found == 0 || found > 0xFFFFFFFFu) {
        return 0;
    }
    *base = siminfo_fdt_cells(reg, cells[0]);
    *size = (uint32_t)found;
    return 1;
}

/* 1 and its base and size when `node`, a child of a bus that gives `cells`,
 * is the region's: "siminfo,region" among its compatible strings, available,
 * and its "reg" one range (above). *base and *size are set only on 1. */
static inline int siminfo_fdt_region(const siminfo_fdt_node *node, const uint32_t cells[2],
                                     uint64_t *base, uint32_t *size) {
    return node->compatible.bytes != NULL &&
           siminfo_fdt_list_has(node->compatible.bytes, node->compatible.length,
                                SIMINFO_FDT_COMPATIBLE) &&
           siminfo_fdt_available(node) &&
           siminfo_fdt_one_range(node->reg.bytes, node->reg.length, cells, base, size);
}

/* --- The search of a tree's bytes -------------------------------------- */

/* Finds the region's node in the tree at `fdt` by the rule above, reading
 * the whole tree. Returns 1 and sets *base and *size from the first region
 * node; 0 when the tree holds none; -1 when the bytes are not a tree, as
 * libfdt's fdt_check_full judges one (a bad magic; a version below 16 or
 * below its last compatible version, or a last compatible version above 17;
 * a header, reservation block, structure block or strings block that lies
 * outside totalsize or over the header; a reservation block without its
 * closing entry; a token, node name or property that runs past its block; a
 * property name outside the strings or without its NUL there; a structure
 * that is not one nameless root followed by the END token). *base and *size
 * are set only on 1.
 *
 * Nothing outside the first min(`length`, totalsize) bytes at `fdt` is read,
 * whatever they hold. Pass SIMINFO_FDT_ANY_LENGTH when the tree's size is
 * known only to the tree. */
static inline int siminfo_fdt_find(const void *fdt, uint32_t length, uint64_t *base,
                                   uint32_t *size) {
    enum { begin_node = 1, end_node = 2, prop = 3, nop = 4, end_tree = 9 };
    const unsigned char *tree = (const unsigned char *)fdt;
    const unsigned char *structure;
    uint32_t total, version, header_size, at, struct_at, struct_size, strings_at, strings_size;
    uint32_t depth = 0;
    /* The root has ended: nothing but the END token may follow. */
    int root_ended = 0;
    /* The open nodes the rule reads: [0] the root, [1] its child, [2] a
     * child of /reserved-memory; and whether each still takes properties
     * (until its first child begins). */
    siminfo_fdt_node nodes[3];
    int taking[3] = {0, 0, 0};
    uint32_t root_cells[2] = {SIMINFO_FDT_ROOT_DEFAULT_CELLS, SIMINFO_FDT_ROOT_DEFAULT_CELLS};
    /* A child of the root called reserved-memory has begun; the open one is
     * the first such (/reserved-memory), and the kernel honours it. */
    int reserved_seen = 0;
    int in_reserved = 0;
    int reserved_searched = 0;
    /* The first region found; the rest of the tree is still checked. */
    int found = 0;
    uint64_t found_base = 0;
    uint32_t found_size = 0;

    /* The header, read only as far as the bytes it promises. */
    if (length < 8 || siminfo_fdt_u32(tree) != 0xD00DFEEDu) {
        return -1;
    }
    total = siminfo_fdt_u32(tree + 4);
    /* 36 bytes: the smallest header of a version read here. */
    if (total > length || total < 36 || total > 0x7FFFFFFFu) {
        return -1;
    }
    version = siminfo_fdt_u32(tree + 20);
    if (version < 16 || siminfo_fdt_u32(tree + 24) > 17 || version < siminfo_fdt_u32(tree + 24)) {
        return -1;
    }
    /* Version 17 adds the structure block's size to the header. */
    header_size = version >= 17 ? 40u : 36u;
    if (total < header_size) {
        return -1;
    }
    struct_at = siminfo_fdt_u32(tree + 8);
    strings_at = siminfo_fdt_u32(tree + 12);
    at = siminfo_fdt_u32(tree + 16);
    strings_size = siminfo_fdt_u32(tree + 32);
    if (struct_at < header_size || struct_at > total || strings_at < header_size ||
        strings_at > total || at < header_size || at > total || strings_size > total - strings_at) {
        return -1;
    }
    struct_size = version >= 17 ? siminfo_fdt_u32(tree + 36) : total - struct_at;
    if (struct_size > total - struct_at) {
        return -1;
    }
    /* The reservation block: entries of 16 bytes, up to one of size 0. */
    for (;; at += 16) {
        uint32_t i = 8;
        if (total - at < 16) {
            return -1;
        }
        while (i < 16 && tree[at + i] == 0) {
            ++i;
        }
        if (i == 16) {
            break;
        }
    }

    /* The structure block. Offsets from here on are the block's own: its
     * tokens are whole words, aligned to its start, as libfdt reads them. */
    structure = tree + struct_at;
    at = 0;
    /* It begins with the root, where libfdt looks for it. */
    if (struct_size < 4 || siminfo_fdt_u32(structure) != begin_node) {
        return -1;
    }
    for (;;) {
        uint32_t token;
        if (at > struct_size || struct_size - at < 4) {
            return -1;
        }
        token = siminfo_fdt_u32(structure + at);
        at += 4;
        if (root_ended && token != end_tree) {
            return -1; /* a second root, or anything else after the first */
        }
        if (token == begin_node || token == end_node) {
            const uint32_t name_at = at;
            uint32_t name_length = 0;
            if (token == begin_node) {
                while (at < struct_size && structure[at] != 0) {
                    ++at;
                }
                if (at == struct_size) {
                    return -1;
                }
                name_length = at - name_at;
                if (depth == 0 && name_length != 0) {
                    return -1; /* the root has no name */
                }
                at = (at + 4u) & ~3u;
            } else if (depth == 0) {
                return -1;
            }
            /* A child beginning, or the node ending, closes the node's
             * properties: it is judged now, before any child of its own. */
            if (depth >= 1 && depth <= 3 && taking[depth - 1]) {
                taking[depth - 1] = 0;
                if (depth == 1) {
                    siminfo_fdt_root_cells(&nodes[0], root_cells);
                } else if (!found) {
                    found =
                        siminfo_fdt_region(&nodes[depth - 1], root_cells, &found_base, &found_size);
                }
                if (depth == 2 && in_reserved) {
                    reserved_searched = siminfo_fdt_reserved_honoured(&nodes[1], root_cells);
                }
            }
            if (token == end_node) {
                --depth;
                root_ended = depth == 0;
                continue;
            }
            ++depth;
            if (depth == 2) {
                in_reserved = !reserved_seen &&
                              siminfo_fdt_is_reserved_memory(structure + name_at, name_length);
                reserved_seen = reserved_seen || in_reserved;
                reserved_searched = 0;
            }
            if (depth <= 3) {
                siminfo_fdt_node_clear(&nodes[depth - 1]);
                /* /reserved-memory's children count only where it is honoured. */
                taking[depth - 1] = depth < 3 || reserved_searched;
            }
        } else if (token == prop) {
            uint32_t value_length, name_offset, value_at, name_room, n;
            const unsigned char *name;
            if (depth == 0 || struct_size - at < 8) {
                return -1;
            }
            value_length = siminfo_fdt_u32(structure + at);
            name_offset = siminfo_fdt_u32(structure + at + 4);
            value_at = at + 8;
            if (value_length > struct_size - value_at) {
                return -1;
            }
            /* The name lies in the strings block (version 17), or anywhere
             * up to totalsize after its start (version 16, as libfdt reads
             * it), and ends there. */
            if (version >= 17) {
                if (name_offset >= strings_size) {
                    return -1;
                }
                name_room = strings_size - name_offset;
            } else {
                if (name_offset >= total - strings_at) {
                    return -1;
                }
                name_room = total - strings_at - name_offset;
            }
            name = tree + strings_at + name_offset;
            for (n = 0; n < name_room && name[n] != 0; ++n) {
            }
            if (n == name_room) {
                return -1;
            }
            at = (value_at + value_length + 3u) & ~3u;
            if (depth <= 3 && taking[depth - 1]) {
                siminfo_fdt_node_property(&nodes[depth - 1], name, name_room, structure + value_at,
                                          value_length);
            }
        } else if (token == end_tree) {
            if (!root_ended) {
                return -1;
            }
            if (found) {
                *base = found_base;
                *size = found_size;
            }
            return found;
        } else if (token != nop) {
            return -1;
        }
    }
}

#ifdef __cplusplus
}
#endif

#endif /* SIMINFO_FDT_H */
