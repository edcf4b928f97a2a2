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
 * can be found in it instead of being compiled in: siminfo_fdt_find, from
 * siminfo_fdt.h, which this header includes (copy both files; the binding
 * is in docs/devicetree.md). Check that the base fits a pointer first:
 *
 *   uint64_t base;
 *   uint32_t size;
 *   if (siminfo_fdt_find(dtb, SIMINFO_FDT_ANY_LENGTH, &base, &size) == 1 &&
 *       base <= UINTPTR_MAX && size - 1 <= UINTPTR_MAX - base)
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

#include "siminfo_fdt.h"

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

#ifdef __cplusplus
}
#endif

#endif /* SIMINFO_READER_H */
