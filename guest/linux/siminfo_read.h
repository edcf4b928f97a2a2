/*
 * What the parts of siminfo-read share: the region as read, the exit
 * statuses, the messages, and the places it reads from.
 *
 *   siminfo-read.c   the options, the order in which the places are tried,
 *                    and the printing
 *   read_file.c      a file: a region image, the fw_cfg file, the SRAM
 *                    driver's file
 *   read_memory.c    /dev/mem at a physical address, and what /proc/iomem
 *                    says of a range
 *   kernel_tree.c    the region's node in the kernel's device tree
 *   acpi.c           a platform device of the region's compatible (an ACPI
 *                    table's)
 */
#ifndef SIMINFO_READ_H
#define SIMINFO_READ_H

#include "siminfo_print.h"

#include <stdint.h>

/* The exit statuses: 0, 1, 2, 8, 9 and 13 are siminfo-host's too
 * (siminfo_print.h); these are this program's own. */
enum {
    EXIT_NO_SOURCE = 10,
    EXIT_MAP_REFUSED = 11,
    EXIT_SHORT_FILE = 12,
    EXIT_CUT_SHORT = SIMINFO_EXIT_CUT_SHORT,
    EXIT_NOT_A_REGION = 14,
    EXIT_READ_FAULTED = 15
};

/* A route's answer when it was refused for want of permission and said
 * nothing yet, so that the next place can be tried. */
#define ROUTE_DENIED (-2)
/* A route's answer when it read the region into its source. */
#define ROUTE_READ (-1)

/* The most a region holds: read_mem's offsets are 32-bit. */
#define LARGEST_REGION 0xFFFFFFFFu

#define FW_CFG_FILE "/sys/firmware/qemu_fw_cfg/by_name/opt/siminfo/raw"

/* The region as read: its bytes, how many, and what to call it. */
struct source {
    unsigned char *bytes;
    uint32_t size;
    int from_memory; /* 1: /dev/mem at `base`; 0: the file `file` */
    int bounded;     /* `size` came from --size or the default: more may follow */
    uint64_t base;
    const char *file;
    const char *found_by; /* with no --file or --base: how the source was found */
};

/* One line on standard error, "siminfo-read: " and the text. fail()
 * returns `status`, to end with. */
int fail(int status, const char *format, ...);
void note(const char *format, ...);

/* Whether `count` bytes are more than a region holds. */
int past_largest_region(uint64_t count);

/* Says, into `text`, who may read the file at `path` by its mode, owner
 * and group, and who this process is. */
void describe_access(const char *path, char *text, size_t capacity);

/* Reads the file `path` to its end, or its first `wanted` bytes when
 * `has_size`. Returns ROUTE_READ, or the exit status after saying why;
 * with `quiet_denial` a refusal for permission returns ROUTE_DENIED
 * instead, saying nothing. */
int read_file(const char *path, int has_size, uint64_t wanted, int quiet_denial,
              struct source *source);

/* Maps [base, base + size) from /dev/mem and copies it as a 32-bit target
 * reads memory. Returns ROUTE_READ, or the exit status after saying why;
 * with `quiet_denial`, ROUTE_DENIED when only root may open /dev/mem. */
int read_memory(uint64_t base, uint64_t size, int quiet_denial, struct source *source);

/* The range /proc/iomem gives the device `name`. Returns 1 and sets *base
 * and *size; 0 when there is no such line, -1 when it shows 0-0, as
 * /proc/iomem does to all but root. */
int iomem_range(const char *name, uint64_t *base, uint64_t *size);

/* A platform device of the region's compatible (on x86-64, an ACPI table's
 * PRP0001 device). Returns 1 and sets `device` to its name. */
int find_region_device(char *device, size_t capacity);

#endif /* SIMINFO_READ_H */
