/*
 * A region read from /dev/mem at a physical address, and what /proc/iomem
 * says of a range (siminfo_read.h).
 */
#define _FILE_OFFSET_BITS 64    /* NOLINT: physical addresses above 2 GiB on 32-bit ARM */
#define _POSIX_C_SOURCE 200809L /* NOLINT: POSIX.1-2008 (mmap, sysconf, sigsetjmp) */

#include "siminfo_read.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* How wide the loads are that copy the region: a 32-bit target's. */
#define ACCESS_WIDTH 4u

/* Whether [base, base + size) overlaps the range of a line of /proc/iomem,
 * "  start-end : name" (hex, indented by depth); sets *name to the line's
 * name. */
static int overlaps(const char *line, uint64_t base, uint64_t size, const char **name) {
    char *dash = NULL;
    char *after = NULL;
    const char *colon = strstr(line, " : ");
    unsigned long long start = 0;
    unsigned long long end = 0;
    line += strspn(line, " ");
    start = strtoull(line, &dash, 16);
    if (colon == NULL || dash == line || *dash != '-') {
        return 0;
    }
    end = strtoull(dash + 1, &after, 16);
    if (after == dash + 1 || after != colon) {
        return 0;
    }
    *name = colon + 3;
    return start < base + size && end >= base;
}

/* Why the kernel would not map the range: what /proc/iomem says covers it. */
static int explain_refusal(uint64_t base, uint64_t size, int why) {
    char line[256];
    char claimed[160] = "";
    char ram[160] = "";
    FILE *iomem = fopen("/proc/iomem", "r");
    while (iomem != NULL && fgets(line, sizeof line, iomem) != NULL) {
        const char *name = NULL;
        line[strcspn(line, "\n")] = '\0';
        if (!overlaps(line, base, size, &name)) {
            continue;
        }
        if (strcmp(name, "System RAM") == 0 && ram[0] == '\0') {
            snprintf(ram, sizeof ram, "%s", line + strspn(line, " "));
        } else if (strcmp(name, "System RAM") != 0 && strcmp(name, "reserved") != 0 &&
                   strncmp(name, "Kernel ", 7) != 0 && claimed[0] == '\0') {
            snprintf(claimed, sizeof claimed, "%s", line + strspn(line, " "));
        }
    }
    if (iomem != NULL) {
        fclose(iomem);
    }
    if (ram[0] != '\0') {
        return fail(EXIT_MAP_REFUSED,
                    "the kernel refused to map 0x%llx bytes at 0x%llx from /dev/mem: the range is "
                    "System RAM (/proc/iomem: %s), and /dev/mem reaches only what is not RAM; "
                    "boot the kernel with mem=, memmap= or a reserved-memory node that leaves "
                    "the range out (see docs/target.md, Linux guests)",
                    (unsigned long long)size, (unsigned long long)base, ram);
    }
    if (claimed[0] != '\0') {
        return fail(EXIT_MAP_REFUSED,
                    "the kernel refused to map 0x%llx bytes at 0x%llx from /dev/mem: a driver "
                    "claims the range (/proc/iomem: %s), which a kernel built with "
                    "CONFIG_IO_STRICT_DEVMEM keeps /dev/mem from",
                    (unsigned long long)size, (unsigned long long)base, claimed);
    }
    return fail(EXIT_MAP_REFUSED,
                "the kernel refused to map 0x%llx bytes at 0x%llx from /dev/mem: %s",
                (unsigned long long)size, (unsigned long long)base, strerror(why));
}

/* Where a load from the mapping that faults goes on: nothing answers at an
 * address where QEMU loaded no image and no device sits (the load is a bus
 * error), and that is said in words rather than ending with the signal. */
static sigjmp_buf load_faulted;

static void on_fault(int signal_number) {
    (void)signal_number;
    siglongjmp(load_faulted, 1);
}

/* Copies `size` bytes of `mapped` into `bytes` as a 32-bit target reads
 * memory: aligned 4-byte loads, single bytes where a load would not be
 * aligned or would pass the region's end. Returns 0 if a load faulted. */
static int copy_loads(const volatile unsigned char *mapped, unsigned char *bytes, uint64_t size) {
    struct sigaction catch_fault;
    struct sigaction old_bus;
    struct sigaction old_segv;
    volatile uint64_t at = 0;
    int copied = 1;
    memset(&catch_fault, 0, sizeof catch_fault);
    catch_fault.sa_handler = on_fault;
    sigemptyset(&catch_fault.sa_mask);
    sigaction(SIGBUS, &catch_fault, &old_bus);
    sigaction(SIGSEGV, &catch_fault, &old_segv);
    if (sigsetjmp(load_faulted, 1) == 0) {
        while (at < size) {
            if (size - at >= ACCESS_WIDTH && ((uintptr_t)(mapped + at)) % ACCESS_WIDTH == 0) {
                const uint32_t word =
                    *(const volatile uint32_t *)(const volatile void *)(mapped + at);
                memcpy(bytes + at, &word, ACCESS_WIDTH);
                at += ACCESS_WIDTH;
            } else {
                bytes[at] = mapped[at];
                at += 1;
            }
        }
    } else {
        copied = 0;
    }
    sigaction(SIGBUS, &old_bus, NULL);
    sigaction(SIGSEGV, &old_segv, NULL);
    return copied;
}

/* Maps [base, base + size) from /dev/mem and copies it out (copy_loads). */
int read_memory(uint64_t base, uint64_t size, int quiet_denial, struct source *source) {
    const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    const uint64_t first = base - base % page;
    const uint64_t span = (base + size - first + page - 1) / page * page;
    const volatile unsigned char *mapped = NULL;
    unsigned char *bytes = NULL;
    void *mapping = NULL;
    const int fd = open("/dev/mem", O_RDONLY | O_SYNC);
    if (fd < 0) {
        const int why = errno;
        if (why == ENOENT) {
            return fail(EXIT_NO_SOURCE,
                        "there is no /dev/mem: the kernel was built without it (CONFIG_DEVMEM), "
                        "or no devtmpfs is mounted on /dev");
        }
        if (quiet_denial && (why == EACCES || why == EPERM)) {
            return ROUTE_DENIED;
        }
        return fail(EXIT_NO_SOURCE, "cannot open /dev/mem: %s%s", strerror(why),
                    why == EACCES || why == EPERM ? ": reading it needs root" : "");
    }
    if (span > SIZE_MAX) {
        close(fd);
        return fail(SIMINFO_EXIT_USAGE, "0x%llx bytes are more than this system can map",
                    (unsigned long long)size);
    }
    mapping = mmap(NULL, (size_t)span, PROT_READ, MAP_SHARED, fd, (off_t)first);
    if (mapping == MAP_FAILED) {
        const int why = errno;
        close(fd);
        return explain_refusal(base, size, why);
    }
    close(fd);
    bytes = (unsigned char *)malloc((size_t)size);
    if (bytes == NULL) {
        munmap(mapping, (size_t)span);
        return fail(EXIT_NO_SOURCE, "out of memory for a copy of 0x%llx bytes",
                    (unsigned long long)size);
    }
    mapped = (const volatile unsigned char *)mapping + (base - first);
    if (!copy_loads(mapped, bytes, size)) {
        munmap(mapping, (size_t)span);
        free(bytes);
        return fail(EXIT_READ_FAULTED,
                    "reading 0x%llx bytes at 0x%llx from /dev/mem faulted (bus error): nothing "
                    "answers at that address, so the region's image was not loaded there (QEMU "
                    "drops an image loaded where the machine has no memory, without a word); "
                    "load it at a base this machine maps, and see docs/target.md, Linux guests",
                    (unsigned long long)size, (unsigned long long)base);
    }
    munmap(mapping, (size_t)span);
    source->bytes = bytes;
    source->size = (uint32_t)size;
    source->from_memory = 1;
    source->bounded = 1;
    source->base = base;
    return ROUTE_READ;
}

/* The range /proc/iomem gives the device `name`, "  start-end : name".
 * Returns 1 and sets *base and *size; 0 when there is no such line, and -1
 * when the line shows 0-0, as /proc/iomem does to all but root. */
int iomem_range(const char *name, uint64_t *base, uint64_t *size) {
    char line[256];
    int found = 0;
    FILE *iomem = fopen("/proc/iomem", "r");
    while (iomem != NULL && found == 0 && fgets(line, sizeof line, iomem) != NULL) {
        const char *colon = strstr(line, " : ");
        char *dash = NULL;
        unsigned long long start = 0;
        unsigned long long end = 0;
        line[strcspn(line, "\n")] = '\0';
        if (colon == NULL || strcmp(colon + 3, name) != 0) {
            continue;
        }
        start = strtoull(line + strspn(line, " "), &dash, 16);
        if (*dash != '-') {
            continue;
        }
        end = strtoull(dash + 1, NULL, 16);
        if (end == 0 || end < start) {
            found = -1;
        } else {
            *base = start;
            *size = end - start + 1;
            found = 1;
        }
    }
    if (iomem != NULL) {
        fclose(iomem);
    }
    return found;
}
