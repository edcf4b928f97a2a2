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
 *   siminfo_print_entries(stdout, &region, isatty(fileno(stdout)));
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
 * program numbers its own further statuses between and after these. */
#define SIMINFO_EXIT_OK 0
#define SIMINFO_EXIT_ENTRY_ABSENT 1
#define SIMINFO_EXIT_USAGE 2
#define SIMINFO_EXIT_OUTPUT_FAILED 8
#define SIMINFO_EXIT_NO_ENTRIES 9
#define SIMINFO_EXIT_CUT_SHORT 13

/* What the shared statuses mean, as the programs' --help shows it. */
#define SIMINFO_EXIT_OK_MEANING "success"
#define SIMINFO_EXIT_ENTRY_ABSENT_MEANING "--get NAME: the region holds no entry NAME"
#define SIMINFO_EXIT_NO_ENTRIES_MEANING                                                          \
    "the region holds no entries: its first byte is zero, or its first entry has no NUL before " \
    "the end (entries format only)"
#define SIMINFO_EXIT_CUT_SHORT_MEANING                                                           \
    "the bytes read end inside an entry (their last one is not zero, as a region's always is): " \
    "the listing, or --get's search, is cut short"

/* The bytes in one line of a hex dump. */
#define SIMINFO_HEX_LINE_BYTES 16u

/* The length of the UTF-8 sequence that begins at `at` (of `room` bytes):
 * 1 to 4, or 0 when the bytes there are no whole, well-formed one. */
static inline uint32_t siminfo_utf8_length(const unsigned char *at, uint32_t room) {
    const unsigned char lead = at[0];
    uint32_t length;
    uint32_t i;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  /* no overlong forms */
        high = lead == 0xED ? 0x9F : 0xBF; /* no surrogates */
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; /* nothing past U+10FFFF */
    } else {
        return 0;
    }
    if (room < length || at[1] < low || at[1] > high) {
        return 0;
    }
    for (i = 2; i < length; ++i) {
        if (at[i] < 0x80 || at[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

/* Prints the `length` bytes at `text`. With `escape` (the output is a
 * terminal), what could drive the terminal is shown as \xNN instead of
 * sent to it: C0 control characters and DEL, C1 control characters
 * (U+0080 to U+009F, as UTF-8), and every byte that is not part of a
 * well-formed UTF-8 sequence (a lone 0x9B is CSI to some terminals). Text
 * in UTF-8 prints as it is. Without `escape` (a file or a pipe) every byte
 * goes as it is, so that the output is the region's text exactly. */
static inline void siminfo_print_bytes(FILE *out, const unsigned char *text, uint32_t length,
                                       int escape) {
    uint32_t i = 0;
    while (i < length) {
        const uint32_t n = escape ? siminfo_utf8_length(text + i, length - i) : 1;
        const int control = n == 1 && (text[i] < 0x20 || text[i] == 0x7F);
        const int c1 = n == 2 && text[i] == 0xC2 && text[i + 1] <= 0x9F;
        if (escape && (n == 0 || control || c1)) {
            const uint32_t bytes = n == 0 ? 1 : n;
            uint32_t k;
            for (k = 0; k < bytes; ++k) {
                fprintf(out, "\\x%02x", text[i + k]);
            }
            i += bytes;
        } else {
            fwrite(text + i, 1, n, out);
            i += n;
        }
    }
}

/* The text of `run` inside the region, printed as siminfo_print_bytes
 * prints it. */
static inline void siminfo_print_run(FILE *out, const siminfo_region *region,
                                     const siminfo_entry *run, int escape) {
    /* A region's bytes are read through a volatile pointer; copy them in
     * pieces to print them. */
    unsigned char piece[256] = {0};
    uint32_t done = 0;
    while (done < run->length) {
        uint32_t count = run->length - done < sizeof piece ? run->length - done : sizeof piece;
        uint32_t i;
        /* Keep a UTF-8 sequence whole within a piece. */
        for (i = 0; i < count; ++i) {
            piece[i] = siminfo_byte(region, run->offset + done + i);
        }
        if (escape && count == sizeof piece) {
            uint32_t back = 0;
            while (back < 3 && back < count && (piece[count - 1 - back] & 0xC0) == 0x80) {
                ++back;
            }
            if (back < count && piece[count - 1 - back] >= 0xC0) {
                count -= back + 1;
            }
        }
        siminfo_print_bytes(out, piece, count, escape);
        done += count;
    }
}

/* One NAME=value line per entry, in the order they lie in the region, up
 * to the empty string that closes the list. `escape` as for
 * siminfo_print_bytes: set it when the output is a terminal. */
static inline void siminfo_print_entries(FILE *out, const siminfo_region *region, int escape) {
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(region, &cursor, &entry)) {
        siminfo_print_run(out, region, &entry, escape);
        fputc('\n', out);
    }
}

/* The value of the first entry named `name`, and a newline. Returns 0, and
 * prints nothing, when there is no such entry. */
static inline int siminfo_print_value(FILE *out, const siminfo_region *region, const char *name,
                                      int escape) {
    siminfo_entry value;
    if (!siminfo_find(region, name, &value)) {
        return 0;
    }
    siminfo_print_run(out, region, &value, escape);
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
