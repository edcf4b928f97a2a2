/*
 * siminfo_reader.h - reading the siminfo region from target software.
 *
 * The simulator's siminfo extension maps a read-only region (by default
 * 0x4000 bytes at 0xF0000000) holding NUL-terminated NAME=value strings,
 * ended by an empty string:
 *   _EXTARGS=<the extension's argument text>   (when it has one)
 *   _SIMPID=<the simulator's process id, decimal>
 *   the simulator's environment, one entry each
 *
 * This header is freestanding C99: no libc, no allocation, no globals. It
 * reads the region a byte at a time through a volatile pointer, so it works
 * on any byte order and word size, and it never reads outside
 * [base, base + size), even when the region holds no closing empty string.
 *
 *   siminfo_region region = siminfo_region_at(0xF0000000u, 0x4000u);
 *   char home[64];
 *   siminfo_entry value;
 *   if (siminfo_present(&region) && siminfo_find(&region, "HOME", &value))
 *       siminfo_copy(&region, &value, home, sizeof home);
 *
 * To have the C library's getenv() answer from the region, point environ at
 * its entries (siminfo_environ, below):
 *
 *   static char *envp[64];
 *   extern char **environ;
 *   siminfo_environ(&region, envp, 64);
 *   environ = envp;
 *
 * Where the machine hands its software a flattened device tree, the region
 * can be found in it instead of being compiled in (siminfo_fdt_find, below;
 * the binding is in docs/devicetree.md):
 *
 *   uint64_t base;
 *   uint32_t size;
 *   if (siminfo_fdt_find(dtb, SIMINFO_FDT_ANY_LENGTH, &base, &size) == 1)
 *       region = siminfo_region_at((uintptr_t)base, size);
 *
 * MIPS: the default base lies in kseg3, which the CPU reaches only through
 * the TLB. Before the first read, write a TLB entry that maps the region's
 * virtual addresses to the same physical ones (for 0x4000 bytes at
 * 0xF0000000: PageMask 0x6000, EntryHi 0xF0000000, EntryLo0 0x03C00017,
 * EntryLo1 0x1, then tlbwi), or have the host move the region with base=,
 * below 0x20000000 to read it through kseg1 at 0xA0000000 + base, or into
 * kuseg to read it at the base while Status.ERL is set.
 */
#ifndef SIMINFO_READER_H
#define SIMINFO_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A region: where it is and how many bytes it has. */
typedef struct siminfo_region {
    const volatile unsigned char *base;
    uint32_t size;
} siminfo_region;

/* A run of text inside the region: `length` bytes from `offset`. For an
 * entry it is the whole NAME=value text; for a value, the text after the
 * first '='. */
typedef struct siminfo_entry {
    uint32_t offset;
    uint32_t length;
} siminfo_entry;

static inline siminfo_region siminfo_region_at(uintptr_t base, uint32_t size) {
    siminfo_region region;
    region.base = (const volatile unsigned char *)base;
    region.size = size;
    return region;
}

static inline unsigned char siminfo_byte(const siminfo_region *region, uint32_t offset) {
    return region->base[offset];
}

/* Steps to the entry at *cursor (start with 0). Returns 1 and sets *entry
 * and moves *cursor past it, or returns 0 at the closing empty string, at
 * the region's end, or at an entry that runs into the region's end without
 * its NUL. */
static inline int siminfo_next(const siminfo_region *region, uint32_t *cursor,
                               siminfo_entry *entry) {
    uint32_t start = *cursor;
    uint32_t end = start;
    if (start >= region->size || siminfo_byte(region, start) == 0) {
        return 0;
    }
    while (end < region->size && siminfo_byte(region, end) != 0) {
        ++end;
    }
    if (end == region->size) {
        return 0;
    }
    entry->offset = start;
    entry->length = end - start;
    *cursor = end + 1;
    return 1;
}

/* Returns 1 when the entry's name (the text before its first '=') is exactly
 * `name`, and then sets *value to the text after the '='. A `name` holding
 * a '=' matches no entry. */
static inline int siminfo_entry_is(const siminfo_region *region, const siminfo_entry *entry,
                                   const char *name, siminfo_entry *value) {
    uint32_t i = 0;
    for (; i < entry->length && name[i] != '\0'; ++i) {
        /* A '=' here ends the entry's name before `name` ends. */
        unsigned char byte = siminfo_byte(region, entry->offset + i);
        if (byte != (unsigned char)name[i] || byte == '=') {
            return 0;
        }
    }
    if (name[i] != '\0' || i == entry->length || siminfo_byte(region, entry->offset + i) != '=') {
        return 0;
    }
    value->offset = entry->offset + i + 1;
    value->length = entry->length - i - 1;
    return 1;
}

/* Finds the first entry named exactly `name` and sets *value to its value.
 * Returns 1 if found, 0 if not. */
static inline int siminfo_find(const siminfo_region *region, const char *name,
                               siminfo_entry *value) {
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(region, &cursor, &entry)) {
        if (siminfo_entry_is(region, &entry, name, value)) {
            return 1;
        }
    }
    return 0;
}

/* Copies the text of `run` into `buffer` (of `capacity` bytes, at least 1),
 * cut to fit, and ends it with a NUL. Returns the full length of the run, so
 * a result >= capacity means the copy was cut. */
static inline uint32_t siminfo_copy(const siminfo_region *region, const siminfo_entry *run,
                                    char *buffer, uint32_t capacity) {
    uint32_t i = 0;
    if (capacity == 0) {
        return run->length;
    }
    for (; i < run->length && i + 1 < capacity; ++i) {
        buffer[i] = (char)siminfo_byte(region, run->offset + i);
    }
    buffer[i] = '\0';
    return run->length;
}

/* Returns 1 when the region begins with "_EXTARGS=" or "_SIMPID=", the two
 * entries the extension places first: a region is mapped there. */
static inline int siminfo_present(const siminfo_region *region) {
    static const char extargs[] = "_EXTARGS=";
    static const char simpid[] = "_SIMPID=";
    int is_extargs = region->size >= sizeof extargs - 1;
    int is_simpid = region->size >= sizeof simpid - 1;
    uint32_t i;
    for (i = 0; i < sizeof extargs - 1 && i < region->size && (is_extargs || is_simpid); ++i) {
        unsigned char byte = siminfo_byte(region, i);
        if (is_extargs && byte != (unsigned char)extargs[i]) {
            is_extargs = 0;
        }
        if (is_simpid && i < sizeof simpid - 1 && byte != (unsigned char)simpid[i]) {
            is_simpid = 0;
        }
    }
    return is_extargs || is_simpid;
}

/* Reads the simulator's process id from _SIMPID. Returns 1 and sets *pid,
 * or 0 when the entry is absent or not a decimal number that fits in 32
 * bits. */
static inline int siminfo_pid(const siminfo_region *region, uint32_t *pid) {
    siminfo_entry value;
    uint32_t result = 0;
    uint32_t i;
    if (!siminfo_find(region, "_SIMPID", &value) || value.length == 0) {
        return 0;
    }
    for (i = 0; i < value.length; ++i) {
        unsigned char byte = siminfo_byte(region, value.offset + i);
        if (byte < '0' || byte > '9' || result > (0xFFFFFFFFu - (byte - '0')) / 10u) {
            return 0;
        }
        result = result * 10u + (uint32_t)(byte - '0');
    }
    *pid = result;
    return 1;
}

/* Finds the extension's argument text (_EXTARGS). Returns 1 and sets *value,
 * or 0 when the extension was given none. */
static inline int siminfo_args(const siminfo_region *region, siminfo_entry *value) {
    return siminfo_find(region, "_EXTARGS", value);
}

/* Fills envp with pointers to the region's complete entries, in the order
 * they lie there, and a null pointer after the last, so that the C library's
 * environ can be set to envp. Nothing is copied: each entry already is a
 * NUL-terminated NAME=value string. Returns the number of entries placed,
 * at most capacity - 1 (capacity 0 places nothing and writes nothing). An
 * entry that runs into the region's end without its NUL is not placed, and
 * an entry without '=' is placed as it is (getenv() matches no name to it).
 *
 * What the pointers ask of the memory behind them: a C library reads the
 * strings with byte loads, and its string functions may load the aligned
 * words around them (the extension serves loads of every width, and an
 * aligned load stays inside an aligned region). The region is read-only,
 * and that matters for setenv() and putenv(): newlib's and picolibc's
 * setenv() of a name the region holds, with a value no longer than the old
 * one, writes the new value over the old one inside the entry. A simulator
 * drops those writes, so the old value stays; a region image in RAM (QEMU's
 * loader) takes them, so the region itself changes. To change such a
 * variable, unsetenv() it first (that only moves pointers in envp), then
 * setenv() it. */
static inline uint32_t siminfo_environ(const siminfo_region *region, char **envp,
                                       uint32_t capacity) {
    uint32_t cursor = 0;
    uint32_t count = 0;
    siminfo_entry entry;
    if (capacity == 0) {
        return 0;
    }
    while (count + 1 < capacity && siminfo_next(region, &cursor, &entry)) {
        /* environ's type has no const or volatile: the header above says
         * what the memory behind these pointers allows. */
        envp[count] = (char *)(uintptr_t)(region->base + entry.offset);
        ++count;
    }
    envp[count] = NULL;
    return count;
}

/* --- Finding the region in a flattened device tree ---------------------
 *
 * The region is described by a node whose "compatible" list holds
 * "siminfo,region" and whose "reg" gives its base and size, either at the
 * root of the tree or under /reserved-memory (docs/devicetree.md). A node
 * whose "status" is neither "okay" nor "ok" is passed over.
 *
 * The tree is read a byte at a time, big-endian as the format stores it, so
 * any alignment and byte order will do. Nothing outside the first `length`
 * bytes at `fdt`, and nothing past the tree's own totalsize, is read; pass
 * SIMINFO_FDT_ANY_LENGTH when the tree's size is known only to the tree
 * (firmware given a pointer at entry). Any bytes are safe: a tree that does
 * not hold together (a bad magic or version, a block outside totalsize, a
 * token or a name that runs past its block, a property name's offset
 * outside the strings) gives -1. */
#define SIMINFO_FDT_ANY_LENGTH 0xFFFFFFFFu

static inline uint32_t siminfo_fdt_u32(const unsigned char *at) {
    return ((uint32_t)at[0] << 24) | ((uint32_t)at[1] << 16) | ((uint32_t)at[2] << 8) |
           (uint32_t)at[3];
}

/* 1 when the text of `length` bytes at `at` is `text` followed by a NUL. */
static inline int siminfo_fdt_text_is(const unsigned char *at, uint32_t length, const char *text) {
    uint32_t i = 0;
    for (; i < length && text[i] != '\0'; ++i) {
        if (at[i] != (unsigned char)text[i]) {
            return 0;
        }
    }
    return i < length && text[i] == '\0' && at[i] == 0;
}

/* 1 when the string list of `length` bytes at `at` holds `text`. */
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

/* 1 and the base and size when a "reg" of `length` bytes at `reg`, read in
 * the parent's `cells`, is one base and one size of 1 to 0xFFFFFFFF bytes. */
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

/* Finds the region's node in the tree at `fdt` (see above), reading the
 * whole tree. Returns 1 and sets *base and *size from the first such node,
 * in the tree's order, whose "reg" is one base and one size, of 1 or 2
 * cells each, with a size of 1 to 0xFFFFFFFF bytes; returns 0 when the tree
 * holds no such node, and -1 when the bytes are not a tree. *base and *size
 * are set only on 1.
 *
 * A node's properties are those before its first child, as libfdt and the
 * kernels that use it read them: a property written after a child is
 * passed over. */
static inline int siminfo_fdt_find(const void *fdt, uint32_t length, uint64_t *base,
                                   uint32_t *size) {
    enum { begin_node = 1, end_node = 2, prop = 3, nop = 4, end_tree = 9 };
    const unsigned char *tree = (const unsigned char *)fdt;
    const unsigned char *structure;
    uint32_t total, version, struct_at, struct_size, strings_at, strings_size, end, at;
    /* The root is depth 1, its children 2, /reserved-memory's children 3. */
    uint32_t depth = 0;
    int root_seen = 0;
    /* Bit d: the open node at depth d (1 to 3) has had a child, so what
     * follows in it are no properties of its own. */
    uint32_t sealed = 0;
    /* The cells that the root's children and /reserved-memory's children
     * give their "reg" in; the format's defaults until the parent says. */
    uint32_t root_cells[2] = {2, 1};
    uint32_t reserved_cells[2] = {2, 1};
    /* What is known of the open candidates: [0] the root's child, [1] a
     * child of /reserved-memory. */
    int in_reserved = 0;
    int is_region[2] = {0, 0}, disabled[2] = {0, 0};
    const unsigned char *reg[2] = {NULL, NULL};
    uint32_t reg_length[2] = {0, 0};
    /* A region among /reserved-memory's children, held until that node
     * ends: the node itself, if it is one, comes first in the tree. */
    int have_child = 0;
    uint64_t child_base = 0;
    uint32_t child_size = 0;
    /* The first region found; the rest of the tree is still checked. */
    int have_region = 0;
    uint64_t region_base = 0;
    uint32_t region_size = 0;
    if (length < 40 || siminfo_fdt_u32(tree) != 0xD00DFEEDu) {
        return -1;
    }
    total = siminfo_fdt_u32(tree + 4);
    struct_at = siminfo_fdt_u32(tree + 8);
    strings_at = siminfo_fdt_u32(tree + 12);
    version = siminfo_fdt_u32(tree + 20);
    /* Versions 16 and 17 read alike here; 17 adds the structure's size. */
    if (total < 40 || total > length || version < 16 || siminfo_fdt_u32(tree + 24) > 17) {
        return -1;
    }
    strings_size = siminfo_fdt_u32(tree + 32);
    if (struct_at > total || strings_at > total || strings_size > total - strings_at) {
        return -1;
    }
    struct_size = version >= 17 ? siminfo_fdt_u32(tree + 36) : total - struct_at;
    if (struct_size > total - struct_at) {
        return -1;
    }
    /* Offsets from here on are the structure block's own: its tokens are
     * whole words, aligned to its start, as libfdt reads them. A last
     * partial word holds none, and padding up to an aligned end can neither
     * pass it nor wrap. */
    structure = tree + struct_at;
    end = struct_size & ~3u;
    at = 0;
    /* The structure begins with the root node, where libfdt looks for it. */
    if (end < 4 || siminfo_fdt_u32(structure) != begin_node) {
        return -1;
    }
    for (;;) {
        uint32_t token;
        if (end - at < 4) {
            return -1;
        }
        token = siminfo_fdt_u32(structure + at);
        at += 4;
        if (token == begin_node) {
            const uint32_t name_at = at;
            if (depth == 0 && root_seen) {
                return -1; /* a second root */
            }
            root_seen = 1;
            while (at < end && structure[at] != 0) {
                ++at;
            }
            if (at == end) {
                return -1;
            }
            ++at;
            at = (at + 3u) & ~3u;
            if (depth >= 1 && depth <= 3) {
                sealed |= 1u << depth;
            }
            ++depth;
            if (depth <= 3) {
                sealed &= ~(1u << depth);
            }
            if (depth == 2) {
                in_reserved =
                    siminfo_fdt_text_is(structure + name_at, at - name_at, "reserved-memory");
                reserved_cells[0] = 2;
                reserved_cells[1] = 1;
                have_child = 0;
            }
            if (depth == 2 || (depth == 3 && in_reserved)) {
                const uint32_t c = depth - 2;
                is_region[c] = 0;
                disabled[c] = 0;
                reg[c] = NULL;
                reg_length[c] = 0;
            }
        } else if (token == end_node) {
            if (depth == 0) {
                return -1;
            }
            if (depth == 3 && in_reserved && !have_child && is_region[1] && !disabled[1]) {
                have_child = siminfo_fdt_one_range(reg[1], reg_length[1], reserved_cells,
                                                   &child_base, &child_size);
            }
            if (depth == 2 && !have_region) {
                if (is_region[0] && !disabled[0]) {
                    have_region = siminfo_fdt_one_range(reg[0], reg_length[0], root_cells,
                                                        &region_base, &region_size);
                }
                if (!have_region && have_child) {
                    region_base = child_base;
                    region_size = child_size;
                    have_region = 1;
                }
            }
            --depth;
        } else if (token == prop) {
            uint32_t value_length, name_offset, value_at, name_room;
            const unsigned char *name;
            if (depth == 0 || end - at < 8) {
                return -1;
            }
            value_length = siminfo_fdt_u32(structure + at);
            name_offset = siminfo_fdt_u32(structure + at + 4);
            value_at = at + 8;
            if (value_length > end - value_at || name_offset >= strings_size) {
                return -1;
            }
            at = (value_at + value_length + 3u) & ~3u;
            name = tree + strings_at + name_offset;
            name_room = strings_size - name_offset;
            if (depth > 3 || (sealed & (1u << depth)) != 0) {
                continue;
            }
            if (depth == 1 || (depth == 2 && in_reserved)) {
                uint32_t *cells = depth == 1 ? root_cells : reserved_cells;
                if (value_length == 4 && siminfo_fdt_text_is(name, name_room, "#address-cells")) {
                    cells[0] = siminfo_fdt_u32(structure + value_at);
                } else if (value_length == 4 &&
                           siminfo_fdt_text_is(name, name_room, "#size-cells")) {
                    cells[1] = siminfo_fdt_u32(structure + value_at);
                }
            }
            if (depth == 2 || (depth == 3 && in_reserved)) {
                const uint32_t c = depth - 2;
                const unsigned char *value = structure + value_at;
                if (siminfo_fdt_text_is(name, name_room, "compatible")) {
                    is_region[c] = siminfo_fdt_list_has(value, value_length, "siminfo,region");
                } else if (siminfo_fdt_text_is(name, name_room, "reg")) {
                    reg[c] = value;
                    reg_length[c] = value_length;
                } else if (siminfo_fdt_text_is(name, name_room, "status")) {
                    disabled[c] = !siminfo_fdt_text_is(value, value_length, "okay") &&
                                  !siminfo_fdt_text_is(value, value_length, "ok");
                }
            }
        } else if (token == end_tree) {
            if (depth != 0) {
                return -1;
            }
            if (have_region) {
                *base = region_base;
                *size = region_size;
            }
            return have_region;
        } else if (token != nop) {
            return -1;
        }
    }
}

#ifdef __cplusplus
}
#endif

#endif /* SIMINFO_READER_H */
