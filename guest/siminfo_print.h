/*
 * siminfo_print.h - printing what a siminfo region holds, for programs with
 * a C library's stdio.
 *
 * The listing, one value, a hex dump line and the summary, exactly as
 * siminfo-host (on the host) and siminfo-read (in a Linux guest) print them:
 * both use this header, so the same region gives the same text. It parses
 * with siminfo_reader.h. C99 (and C++), header only.
 *
 *   siminfo_region region = siminfo_region_at((uintptr_t)bytes, size);
 *   siminfo_print_entries(stdout, &region);
 */
#ifndef SIMINFO_PRINT_H
#define SIMINFO_PRINT_H

#include "siminfo_reader.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The exit statuses of the outcomes every program that prints a region
 * with these routines shares (siminfo-host and siminfo-read): scripts on
 * the host and in a guest test the same number for the same outcome. Each
 * program numbers its own further statuses after these. */
#define SIMINFO_EXIT_OK 0
#define SIMINFO_EXIT_ENTRY_ABSENT 1
#define SIMINFO_EXIT_USAGE 2
#define SIMINFO_EXIT_OUTPUT_FAILED 8
#define SIMINFO_EXIT_NO_ENTRIES 9

/* What the shared statuses mean, as the programs' --help shows it. */
#define SIMINFO_EXIT_OK_MEANING "success"
#define SIMINFO_EXIT_ENTRY_ABSENT_MEANING "--get NAME: the region holds no entry NAME"
#define SIMINFO_EXIT_NO_ENTRIES_MEANING                                                          \
    "the region holds no entries: its first byte is zero, or its first entry has no NUL before " \
    "the end (entries format only)"

/* The bytes in one line of a hex dump. */
#define SIMINFO_HEX_LINE_BYTES 16u

static inline void siminfo_print_run(FILE *out, const siminfo_region *region,
                                     const siminfo_entry *run) {
    uint32_t i;
    for (i = 0; i < run->length; ++i) {
        fputc(siminfo_byte(region, run->offset + i), out);
    }
}

/* One NAME=value line per entry, in the order they lie in the region, up
 * to the empty string that closes the list. */
static inline void siminfo_print_entries(FILE *out, const siminfo_region *region) {
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(region, &cursor, &entry)) {
        siminfo_print_run(out, region, &entry);
        fputc('\n', out);
    }
}

/* The value of the first entry named `name`, and a newline. Returns 0, and
 * prints nothing, when there is no such entry. */
static inline int siminfo_print_value(FILE *out, const siminfo_region *region, const char *name) {
    siminfo_entry value;
    if (!siminfo_find(region, name, &value)) {
        return 0;
    }
    siminfo_print_run(out, region, &value);
    fputc('\n', out);
    return 1;
}

/* How the entries add up: the bytes from the region's start to just past
 * the last entry's NUL, and the number of entries. */
static inline void siminfo_measure(const siminfo_region *region, uint32_t *bytes_used,
                                   uint32_t *entries) {
    uint32_t cursor = 0;
    siminfo_entry entry;
    *bytes_used = 0;
    *entries = 0;
    while (siminfo_next(region, &cursor, &entry)) {
        ++*entries;
        *bytes_used = cursor;
    }
}

/* One line of a hex dump, the shape of `xxd -g GROUP`: the offset, `count`
 * (1 to 16) bytes found there in groups of `group` bytes, and the bytes as
 * text, '.' where not printable. */
static inline void siminfo_print_hex_line(FILE *out, uint32_t offset, const unsigned char *bytes,
                                          uint32_t count, uint32_t group) {
    uint32_t i;
    fprintf(out, "%08lx:", (unsigned long)offset);
    for (i = 0; i < SIMINFO_HEX_LINE_BYTES; ++i) {
        if (i % group == 0) {
            fputc(' ', out);
        }
        if (i < count) {
            fprintf(out, "%02x", bytes[i]);
        } else {
            fputs("  ", out); /* keeps the text column in place */
        }
    }
    fputs("  ", out);
    for (i = 0; i < count; ++i) {
        fputc(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.', out);
    }
    fputc('\n', out);
}

/* The summary line without a program name, e.g. "region at 0xf0000000,
 * size 0x4000: 812 bytes used, 14 entries placed", into `text` (of
 * `capacity` bytes, cut to fit). `where` says what the region is ("region
 * at 0xf0000000"). */
static inline void siminfo_format_summary(char *text, size_t capacity, const char *where,
                                          uint32_t size, uint32_t bytes_used, uint32_t entries) {
    snprintf(text, capacity, "%s, size 0x%lx: %lu bytes used, %lu %s placed", where,
             (unsigned long)size, (unsigned long)bytes_used, (unsigned long)entries,
             entries == 1 ? "entry" : "entries");
}

#ifdef __cplusplus
}
#endif

#endif /* SIMINFO_PRINT_H */
