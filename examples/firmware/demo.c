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
 * library. SIMINFO_BASE is the region's address on the machine, set by the
 * Makefile.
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

int main(void) {
    const siminfo_region region = siminfo_region_at(SIMINFO_BASE, SIMINFO_SIZE);
    char digits[12];
    const uint32_t count = siminfo_environ(&region, region_environment, MAX_ENTRIES);
    environ = region_environment;

    show("entries", decimal(count, digits, sizeof digits));
    show("_EXTARGS", getenv("_EXTARGS"));
    show("_SIMPID", getenv("_SIMPID"));
    show("SIMINFO_DEMO", getenv("SIMINFO_DEMO"));
    return 0;
}
