/*
 * demo.c - firmware that reads the siminfo region through getenv().
 *
 * It points the C library's environ at the region's entries
 * (siminfo_environ, from siminfo_reader.h) and then asks getenv() for the
 * extension's argument text (_EXTARGS), the simulator's process id
 * (_SIMPID) and the variable SIMINFO_DEMO, printing one line each and the
 * number of entries first:
 *
 *   entries: 12
 *   _EXTARGS: base=0x21000000
 *   _SIMPID: 4711
 *   SIMINFO_DEMO: hello
 *
 * A name the region does not hold prints "(not set)". Plain C99 with
 * puts() and getenv() only, so that the same file builds against newlib,
 * picolibc, or the few functions freestanding/ brings where there is no C
 * library.
 *
 * Where the region is: on a machine with a device tree, the tree's
 * siminfo,region node says (siminfo_fdt_find); where the tree has no node,
 * or the machine has no tree, the region is at SIMINFO_BASE, the documented
 * base for the machine. A first line says which:
 *
 *   region: 0x60000000, from the device tree
 *   region: 0xf0000000, the built-in base
 *
 * The Makefile sets, per machine, SIMINFO_BASE and where the tree is:
 * SIMINFO_DTB_FROM_BOOT when start.S keeps the address the machine hands
 * over at entry (firmware_boot_dtb, 0 for none), and SIMINFO_DTB_ADDRESS
 * for where the tree lies when none is handed over.
 */
#include <stdio.h>
#include <stdlib.h>

#include "siminfo_reader.h"

#ifndef SIMINFO_BASE
#error "SIMINFO_BASE: the region's address on this machine (the Makefile sets it)"
#endif
#ifndef SIMINFO_SIZE
#define SIMINFO_SIZE 0x4000u
#endif

/* Room for this many entries; the rest of a fuller region is left out. */
#define MAX_ENTRIES 256u

extern char **environ;

static char *region_environment[MAX_ENTRIES];

#if defined(SIMINFO_DTB_FROM_BOOT)
extern uintptr_t firmware_boot_dtb;
#endif

/* The machine's device tree, when it has one: sets *tree and returns 1. */
static int device_tree(const void **tree) {
#if defined(SIMINFO_DTB_FROM_BOOT)
    if (firmware_boot_dtb != 0) {
        *tree = (const void *)firmware_boot_dtb;
        return 1;
    }
#endif
#if defined(SIMINFO_DTB_ADDRESS)
    /* The address may be 0 (a tree in flash): the Makefile builds with
     * -fno-delete-null-pointer-checks, so that reads there are made. */
    *tree = (const void *)(uintptr_t)SIMINFO_DTB_ADDRESS;
    return 1;
#else
    (void)tree;
    return 0;
#endif
}

/* Prints "label: text" as one line. */
static void show(const char *label, const char *text) {
    char line[320];
    size_t at = 0;
    const char *parts[3];
    size_t part = 0;
    parts[0] = label;
    parts[1] = ": ";
    parts[2] = text != NULL ? text : "(not set)";
    for (; part < 3; ++part) {
        const char *c = parts[part];
        while (*c != '\0' && at + 1 < sizeof line) {
            line[at++] = *c++;
        }
    }
    line[at] = '\0';
    puts(line);
}

static const char *decimal(uint32_t value, char *buffer, size_t capacity) {
    char *at = buffer + capacity - 1;
    *at = '\0';
    do {
        *--at = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0 && at > buffer);
    return at;
}

static const char *hex(uint64_t value, char *buffer, size_t capacity) {
    char *at = buffer + capacity - 1;
    *at = '\0';
    do {
        *--at = "0123456789abcdef"[value % 16u];
        value /= 16u;
    } while (value != 0 && at > buffer + 2);
    *--at = 'x';
    *--at = '0';
    return at;
}

int main(void) {
    siminfo_region region = siminfo_region_at(SIMINFO_BASE, SIMINFO_SIZE);
    const char *from = ", the built-in base";
    const void *tree = NULL;
    uint64_t base = 0;
    uint32_t size = 0;
    char digits[24];
    char line[48];
    uint32_t count = 0;
    size_t at = 0;
    const char *text = NULL;
    if (device_tree(&tree) && siminfo_fdt_find(tree, SIMINFO_FDT_ANY_LENGTH, &base, &size) == 1 &&
        base <= UINTPTR_MAX - size + 1) {
        region = siminfo_region_at((uintptr_t)base, size);
        from = ", from the device tree";
    }
    for (text = hex((uintptr_t)region.base, digits, sizeof digits); *text != '\0';) {
        line[at++] = *text++;
    }
    for (text = from; *text != '\0' && at + 1 < sizeof line;) {
        line[at++] = *text++;
    }
    line[at] = '\0';
    show("region", line);

    count = siminfo_environ(&region, region_environment, MAX_ENTRIES);
    environ = region_environment;
    show("entries", decimal(count, digits, sizeof digits));
    show("_EXTARGS", getenv("_EXTARGS"));
    show("_SIMPID", getenv("_SIMPID"));
    show("SIMINFO_DEMO", getenv("SIMINFO_DEMO"));
    return 0;
}
