/*
 * siminfo-read - lists the siminfo region from inside a Linux guest.
 *
 * The region reaches a Linux guest two ways: as memory at a physical
 * address, which /dev/mem maps (the default place is 0x4000 bytes at
 * 0xF0000000; the base differs by machine), or, under QEMU, as the fw_cfg
 * file opt/siminfo, which the kernel's qemu_fw_cfg driver shows in sysfs.
 * Where the kernel has a device tree, the region's node (docs/devicetree.md)
 * tells where it is, and the kernel's SRAM driver may export its bytes in a
 * file. siminfo-read reads any of these and prints what it holds exactly as
 * siminfo-host prints the same region (guest/siminfo_print.h), with the same
 * exit status for the same outcome. See --help, and docs/target.md, "Linux
 * guests".
 *
 * Built statically for each guest (C99 and POSIX, nothing else), so that it
 * runs in an initramfs with no shared libraries.
 */
/* Feature-test macros, which must come before any header. */
#define _FILE_OFFSET_BITS 64    /* NOLINT: physical addresses above 2 GiB on 32-bit ARM */
#define _POSIX_C_SOURCE 200809L /* NOLINT: POSIX.1-2008 (mmap, sysconf) */

#include "siminfo_print.h"
#include "siminfo_reader.h"

#include <assert.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SIMINFO_VERSION
#define SIMINFO_VERSION "unknown"
#endif

/* The exit statuses: 0, 1, 2, 8 and 9 are siminfo-host's too
 * (siminfo_print.h); these are this program's own. */
enum {
    EXIT_NO_SOURCE = 10,
    EXIT_MAP_REFUSED = 11,
    EXIT_SHORT_FILE = 12,
    EXIT_CUT_SHORT = 13,
    EXIT_NOT_A_REGION = 14,
    EXIT_READ_FAULTED = 15
};

static const struct {
    int status;
    const char *meaning;
} exit_statuses[] = {
    {SIMINFO_EXIT_OK, SIMINFO_EXIT_OK_MEANING},
    {SIMINFO_EXIT_ENTRY_ABSENT, SIMINFO_EXIT_ENTRY_ABSENT_MEANING},
    {SIMINFO_EXIT_USAGE, "unknown option, missing or bad value (--format xml, --size 0, ...)"},
    {SIMINFO_EXIT_OUTPUT_FAILED, "the output could not be written"},
    {SIMINFO_EXIT_NO_ENTRIES, SIMINFO_EXIT_NO_ENTRIES_MEANING},
    {EXIT_NO_SOURCE,
     "the source cannot be read: no such file, no /dev/mem, or /dev/mem without root"},
    {EXIT_MAP_REFUSED,
     "the kernel refused to map the range from /dev/mem (System RAM, or claimed by a driver)"},
    {EXIT_SHORT_FILE,
     "the file is empty, holds fewer bytes than --size asks for, or more than a region can"},
    {EXIT_CUT_SHORT,
     "the region goes on past the bytes read (the last one is not zero): the "
     "listing, or --get's search, is cut short; give its size with --size"},
    {EXIT_NOT_A_REGION,
     "the bytes do not look like a region: they begin with neither "
     "_EXTARGS= nor _SIMPID= (entries format and --get only)"},
    {EXIT_READ_FAULTED,
     "a read from /dev/mem faulted: nothing answers at that address, so the "
     "region's image was not loaded there"},
};

/* The most a region holds: read_mem's offsets are 32-bit. */
#define LARGEST_REGION 0xFFFFFFFFu

/* Whether `count` bytes are more than a region holds. A function, so that
 * a size_t of 32 bits, which never is, compares without a warning. */
static int past_largest_region(uint64_t count) {
    return count > LARGEST_REGION;
}

#define FW_CFG_FILE "/sys/firmware/qemu_fw_cfg/by_name/opt/siminfo/raw"
/* The running kernel's device tree, one folder a node, one file a
 * property; /proc/device-tree links to it. */
#define DEVICE_TREE "/sys/firmware/devicetree/base"
#define PLATFORM_DEVICES "/sys/bus/platform/devices"
#define DEFAULT_BASE 0xF0000000u
#define DEFAULT_SIZE 0x4000u
#define ACCESS_WIDTH 4u

enum format { FORMAT_ENTRIES, FORMAT_HEX, FORMAT_RAW };

struct options {
    const char *file;
    int has_base;
    uint64_t base;
    int has_size;
    uint64_t size;
    const char *get;
    enum format format;
    int format_given;
};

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

/* One line on standard error: "siminfo-read: " and the text. */
static void say(const char *format, va_list args) {
    fputs("siminfo-read: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

/* Says what failed and returns the exit status to end with. */
static int fail(int status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
    return status;
}

static void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
}

static void usage(FILE *out) {
    size_t i = 0;
    fputs(
        "Usage: siminfo-read [options]\n"
        "\n"
        "Reads the siminfo region from inside a Linux guest and prints what it holds,\n"
        "as siminfo-host prints the same region on the host.\n"
        "\n"
        "Where it reads:\n"
        "  --file PATH      a region image, or the fw_cfg file\n"
        "                   " FW_CFG_FILE
        "\n"
        "  --base N         the region's physical address, read through /dev/mem\n"
        "                   (default 0xf0000000; it differs by machine)\n"
        "  --size N         the region's size in bytes (default 0x4000; with --file,\n"
        "                   the whole file)\n"
        "  With neither --file nor --base: the fw_cfg file when it exists, else the\n"
        "  siminfo,region node of the device tree (the file the kernel's SRAM driver\n"
        "  exports it in, else /dev/mem at its reg), else a platform device of that\n"
        "  compatible (an ACPI table's: /dev/mem at its range in /proc/iomem), else\n"
        "  /dev/mem at the default base; the summary says which.\n"
        "\n"
        "What it prints:\n"
        "  --get NAME       only the value of entry NAME\n"
        "  --format FORMAT  entries (default): one NAME=value line per entry, then a\n"
        "                   summary on standard error; hex: a hex dump of the whole\n"
        "                   region; raw: its bytes\n"
        "  --help           show this text\n"
        "  --version        show the version\n"
        "\n"
        "Exit status:\n",
        out);
    for (; i < sizeof exit_statuses / sizeof exit_statuses[0]; ++i) {
        fprintf(out, "  %-2d  %s\n", exit_statuses[i].status, exit_statuses[i].meaning);
    }
}

/* A whole number in C notation (0x hex, 0 octal, else decimal), nothing
 * after it. */
static int parse_number(const char *text, uint64_t *value) {
    char *end = NULL;
    unsigned long long parsed = 0;
    if (text[0] == '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return 0;
    }
    errno = 0;
    parsed = strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') {
        return 0;
    }
    *value = (uint64_t)parsed;
    return 1;
}

/* Reads argv into *options; returns -1 when the run goes on, else the exit
 * status (after --help or --version, or on a usage error). */
static int parse_options(int argc, char **argv, struct options *options) {
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = NULL;
        const char *equals = strchr(arg, '=');
        char name[16];
        size_t length = equals != NULL ? (size_t)(equals - arg) : strlen(arg);
        if (length >= sizeof name) {
            length = sizeof name - 1;
        }
        memcpy(name, arg, length);
        name[length] = '\0';
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            usage(stdout);
            return fflush(stdout) == 0 ? SIMINFO_EXIT_OK : SIMINFO_EXIT_OUTPUT_FAILED;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("siminfo-read %s\n", SIMINFO_VERSION);
            return fflush(stdout) == 0 ? SIMINFO_EXIT_OK : SIMINFO_EXIT_OUTPUT_FAILED;
        }
        if (strcmp(name, "--file") != 0 && strcmp(name, "--base") != 0 &&
            strcmp(name, "--size") != 0 && strcmp(name, "--get") != 0 &&
            strcmp(name, "--format") != 0) {
            return fail(SIMINFO_EXIT_USAGE,
                        "unknown option '%s'; run 'siminfo-read --help' to see them", arg);
        }
        if (equals != NULL && strncmp(arg, "--", 2) == 0) {
            value = equals + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return fail(SIMINFO_EXIT_USAGE, "option %s needs a value; run 'siminfo-read --help'",
                        name);
        }
        if (strcmp(name, "--file") == 0) {
            if (value[0] == '\0') {
                return fail(SIMINFO_EXIT_USAGE, "option --file needs a path");
            }
            options->file = value;
        } else if (strcmp(name, "--base") == 0) {
            if (!parse_number(value, &options->base)) {
                return fail(SIMINFO_EXIT_USAGE,
                            "bad address '%s' for --base: give a number, e.g. 0xf0000000", value);
            }
            options->has_base = 1;
        } else if (strcmp(name, "--size") == 0) {
            if (!parse_number(value, &options->size) || options->size == 0 ||
                options->size > 0xFFFFFFFFu) {
                return fail(SIMINFO_EXIT_USAGE,
                            "bad size '%s' for --size: give a number from 1 to 0xffffffff, e.g. "
                            "0x4000",
                            value);
            }
            options->has_size = 1;
        } else if (strcmp(name, "--get") == 0) {
            if (value[0] == '\0' || strchr(value, '=') != NULL) {
                return fail(SIMINFO_EXIT_USAGE,
                            "bad entry name '%s' for --get: give the text before the '=', e.g. "
                            "--get PATH",
                            value);
            }
            options->get = value;
        } else {
            if (strcmp(value, "entries") == 0) {
                options->format = FORMAT_ENTRIES;
            } else if (strcmp(value, "hex") == 0) {
                options->format = FORMAT_HEX;
            } else if (strcmp(value, "raw") == 0) {
                options->format = FORMAT_RAW;
            } else {
                return fail(SIMINFO_EXIT_USAGE,
                            "unknown format '%s' for --format: use entries, hex or raw", value);
            }
            options->format_given = 1;
        }
    }
    if (options->get != NULL && options->format_given) {
        return fail(SIMINFO_EXIT_USAGE,
                    "--get prints one value and cannot be combined with --format");
    }
    if (options->file != NULL && options->has_base) {
        return fail(SIMINFO_EXIT_USAGE,
                    "--base is for /dev/mem and cannot be combined with --file");
    }
    /* The region may end exactly at 2^64. */
    if (options->has_base && options->base > UINT64_MAX - options->size + 1) {
        return fail(SIMINFO_EXIT_USAGE,
                    "the region at --base runs past the end of the address space");
    }
    return -1;
}

/* Reads the file `path` to its end (the fw_cfg file reports a size of 0:
 * its length is only known by reading it), or its first `wanted` bytes.
 * Never more than a region can hold: a longer file without --size, or a
 * device whose end is not known, is refused rather than cut. */
static int read_file(const char *path, int has_size, uint64_t wanted, struct source *source) {
    struct stat info;
    size_t capacity = 0x4000u;
    size_t length = 0;
    unsigned char *bytes = NULL;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        const int why = errno;
        return fail(EXIT_NO_SOURCE, "cannot open %s: %s%s", path, strerror(why),
                    why == EACCES && strcmp(path, FW_CFG_FILE) == 0
                        ? " (the fw_cfg file is readable by root only)"
                        : "");
    }
    if (fstat(fd, &info) == 0 && !has_size) {
        if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
            close(fd);
            return fail(EXIT_SHORT_FILE,
                        "%s is a device, whose end is not known: give the region's size with "
                        "--size",
                        path);
        }
        if (S_ISREG(info.st_mode) && past_largest_region((uint64_t)info.st_size)) {
            close(fd);
            return fail(EXIT_SHORT_FILE,
                        "%s holds 0x%llx bytes, more than the 0x%lx a region can: give --size to "
                        "read its start",
                        path, (unsigned long long)info.st_size, (unsigned long)LARGEST_REGION);
        }
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            /* One more, to see the end where size_t has room for it. */
            capacity =
                (uint64_t)info.st_size < SIZE_MAX ? (size_t)info.st_size + 1 : (size_t)info.st_size;
        }
    }
    if (has_size) {
        capacity = (size_t)wanted;
    }
    bytes = (unsigned char *)malloc(capacity);
    if (bytes == NULL) {
        close(fd);
        return fail(EXIT_NO_SOURCE, "cannot read %s: out of memory for 0x%lx bytes", path,
                    (unsigned long)capacity);
    }
    for (;;) {
        ssize_t got = 0;
        if (length == capacity) {
            unsigned char *larger = NULL;
            size_t next = 0;
            if (has_size) {
                break; /* as much as --size asks for */
            }
            if (past_largest_region(length)) {
                free(bytes);
                close(fd);
                return fail(EXIT_SHORT_FILE,
                            "%s holds more than the 0x%lx bytes a region can: give --size to "
                            "read its start",
                            path, (unsigned long)LARGEST_REGION);
            }
            /* Up to one byte past the largest region, to see whether more follows. */
            next = capacity <= (SIZE_MAX - 1) / 2 ? capacity * 2 : SIZE_MAX;
            if (past_largest_region((uint64_t)next - 1)) {
                next = (size_t)((uint64_t)LARGEST_REGION + 1);
            }
            larger = next > capacity ? (unsigned char *)realloc(bytes, next) : NULL;
            if (larger == NULL) {
                free(bytes);
                close(fd);
                return fail(EXIT_NO_SOURCE, "cannot read %s: out of memory for 0x%lx bytes", path,
                            (unsigned long)next);
            }
            bytes = larger;
            capacity = next;
        }
        got = read(fd, bytes + length, capacity - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int why = errno;
            free(bytes);
            close(fd);
            return fail(EXIT_NO_SOURCE, "cannot read %s: %s", path, strerror(why));
        }
        if (got == 0) {
            break;
        }
        length += (size_t)got;
    }
    close(fd);
    if (length == 0) {
        free(bytes);
        return fail(EXIT_SHORT_FILE, "%s is empty: a region image holds at least one byte", path);
    }
    if (has_size && length < wanted) {
        free(bytes);
        return fail(EXIT_SHORT_FILE, "%s holds 0x%lx bytes, fewer than the 0x%lx of --size", path,
                    (unsigned long)length, (unsigned long)wanted);
    }
    if (past_largest_region(length)) {
        free(bytes);
        return fail(EXIT_SHORT_FILE,
                    "%s holds more than the 0x%lx bytes a region can: give --size to read its "
                    "start",
                    path, (unsigned long)LARGEST_REGION);
    }
    source->bytes = bytes;
    source->size = (uint32_t)length;
    source->from_memory = 0;
    source->bounded = has_size;
    source->file = path;
    return -1;
}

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
static int read_memory(uint64_t base, uint64_t size, struct source *source) {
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
    return -1;
}

/* Reads the property file `path` of the device tree into `buffer`; returns
 * its length, or -1 when it cannot be read or is longer than `capacity`. */
static long read_property(const char *path, unsigned char *buffer, size_t capacity) {
    size_t length = 0;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    for (;;) {
        const ssize_t got = read(fd, buffer + length, capacity - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(fd);
            return got < 0 ? -1 : (long)length;
        }
        length += (size_t)got;
        if (length == capacity) {
            unsigned char more = 0;
            const ssize_t extra = read(fd, &more, 1);
            close(fd);
            return extra == 0 ? (long)length : -1;
        }
    }
}

/* Sets `joined` to "folder/name"; 0 when it does not fit. */
static int join_path(char *joined, size_t capacity, const char *folder, const char *name) {
    const int length = snprintf(joined, capacity, "%s/%s", folder, name);
    return length > 0 && (size_t)length < capacity;
}

/* The cells a bus node gives its children's "reg" in; the format's default
 * when it says nothing. */
static uint32_t bus_cells(const char *bus, const char *property, uint32_t fallback) {
    char path[512];
    unsigned char cells[4];
    if (!join_path(path, sizeof path, bus, property)) {
        return fallback;
    }
    return read_property(path, cells, sizeof cells) == 4 ? siminfo_fdt_u32(cells) : fallback;
}

/* Whether the node folder `node` is the region's: "siminfo,region" among its
 * compatible strings, not disabled, and a "reg" of one base and one size in
 * the cells of `bus`. Sets *base and *size. */
static int region_node(const char *bus, const char *node, uint64_t *base, uint64_t *size) {
    char path[512];
    unsigned char value[256];
    long length = 0;
    const uint32_t address_cells = bus_cells(bus, "#address-cells", 2);
    const uint32_t size_cells = bus_cells(bus, "#size-cells", 1);
    if (!join_path(path, sizeof path, node, "compatible")) {
        return 0;
    }
    length = read_property(path, value, sizeof value);
    if (length <= 0 || !siminfo_fdt_list_has(value, (uint32_t)length, "siminfo,region")) {
        return 0;
    }
    length = join_path(path, sizeof path, node, "status") ? read_property(path, value, sizeof value)
                                                          : -1;
    if (length > 0 && !siminfo_fdt_text_is(value, (uint32_t)length, "okay") &&
        !siminfo_fdt_text_is(value, (uint32_t)length, "ok")) {
        return 0;
    }
    length =
        join_path(path, sizeof path, node, "reg") ? read_property(path, value, sizeof value) : -1;
    if (address_cells < 1 || address_cells > 2 || size_cells < 1 || size_cells > 2 ||
        length != 4L * (long)(address_cells + size_cells)) {
        return 0;
    }
    *base = siminfo_fdt_cells(value, address_cells);
    *size = siminfo_fdt_cells(value + (size_t)4 * address_cells, size_cells);
    return *size != 0 && !past_largest_region(*size);
}

/* Looks for the region's node among the children of `bus`, a folder of the
 * device tree, as siminfo_fdt_find does in a tree's bytes: at the root and
 * under /reserved-memory. Sets node (the node's folder) and its base and
 * size. */
static int find_region_node(const char *bus, char *node, size_t capacity, uint64_t *base,
                            uint64_t *size) {
    DIR *folder = opendir(bus);
    struct dirent *entry = NULL;
    int found = 0;
    if (folder == NULL) {
        return 0;
    }
    while (!found && (entry = readdir(folder)) != NULL) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        found = join_path(node, capacity, bus, entry->d_name) && region_node(bus, node, base, size);
    }
    closedir(folder);
    if (!found && strcmp(bus, DEVICE_TREE) == 0) {
        return find_region_node(DEVICE_TREE "/reserved-memory", node, capacity, base, size);
    }
    return found;
}

/* The file in which the kernel's SRAM driver exports the node's bytes, when
 * the node is also "mmio-sram" with an exported block: the platform device
 * whose of_node is the node has a file "<address>.sram". */
static int find_exported_file(const char *node, char *file, size_t capacity) {
    DIR *devices = opendir(PLATFORM_DEVICES);
    struct dirent *device = NULL;
    static const char tree_folder[] = "/devicetree/base/";
    const char *name = strrchr(node, '/') + 1;
    int found = 0;
    if (devices == NULL) {
        return 0;
    }
    while (!found && (device = readdir(devices)) != NULL) {
        char path[512];
        char link[600];
        char target[512];
        ssize_t length = 0;
        DIR *files = NULL;
        struct dirent *entry = NULL;
        if (device->d_name[0] == '.') {
            continue;
        }
        if (!join_path(path, sizeof path, PLATFORM_DEVICES, device->d_name) ||
            !join_path(link, sizeof link, path, "of_node")) {
            continue;
        }
        length = readlink(link, target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        target[length] = '\0';
        /* ".../devicetree/base/<node>" for a node at the root. */
        if ((size_t)length < strlen(name) + strlen(tree_folder) ||
            strcmp(target + length - strlen(name), name) != 0 ||
            strncmp(target + length - strlen(name) - strlen(tree_folder), tree_folder,
                    strlen(tree_folder)) != 0) {
            continue;
        }
        files = opendir(path);
        while (files != NULL && !found && (entry = readdir(files)) != NULL) {
            const size_t n = strlen(entry->d_name);
            if (n > 5 && strcmp(entry->d_name + n - 5, ".sram") == 0) {
                found = join_path(file, capacity, path, entry->d_name);
            }
        }
        if (files != NULL) {
            closedir(files);
        }
    }
    closedir(devices);
    return found;
}

/* Whether a platform device's modalias ("of:N<name>T<type>C<compatible>..."
 * for a device-tree node, and for an ACPI device of _HID PRP0001 whose _DSD
 * gives "compatible") lists "siminfo,region". */
static int modalias_is_region(const char *modalias) {
    static const char wanted[] = "Csiminfo,region";
    const char *at = strstr(modalias, wanted);
    for (; at != NULL; at = strstr(at + 1, wanted)) {
        const char after = at[sizeof wanted - 1];
        if (after == 'C' || after == '\0' || after == '\n') {
            return 1;
        }
    }
    return 0;
}

/* The range /proc/iomem gives the device `name`, "  start-end : name".
 * Returns 1 and sets *base and *size; 0 when there is no such line, and -1
 * when the line shows 0-0, as /proc/iomem does to all but root. */
static int iomem_range(const char *name, uint64_t *base, uint64_t *size) {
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

/* A platform device that is the region by its compatible, with no device
 * tree to say more: on x86-64 an ACPI device (an SSDT that QEMU adds with
 * -acpitable; docs/devicetree.md). Sets `device` to its name. */
static int find_region_device(char *device, size_t capacity) {
    DIR *devices = opendir(PLATFORM_DEVICES);
    struct dirent *entry = NULL;
    int found = 0;
    if (devices == NULL) {
        return 0;
    }
    while (!found && (entry = readdir(devices)) != NULL) {
        char folder[512];
        char path[600];
        unsigned char modalias[512];
        long length = 0;
        if (entry->d_name[0] == '.' ||
            !join_path(folder, sizeof folder, PLATFORM_DEVICES, entry->d_name) ||
            !join_path(path, sizeof path, folder, "modalias")) {
            continue;
        }
        length = read_property(path, modalias, sizeof modalias - 1);
        if (length <= 0) {
            continue;
        }
        modalias[length] = '\0';
        if (modalias_is_region((const char *)modalias)) {
            found = snprintf(device, capacity, "%s", entry->d_name) < (int)capacity;
        }
    }
    closedir(devices);
    return found;
}

/* With neither --file nor --base: the fw_cfg file, else the region's node
 * in the running kernel's device tree (its exported file, else /dev/mem at
 * its reg), else a platform device of the region's compatible (/dev/mem at
 * its range), else /dev/mem at the default base, saying so. */
static int discover(const struct options *options, struct source *source) {
    static char node[512];
    static char exported[600];
    static char found_by[700];
    uint64_t base = 0;
    uint64_t size = 0;
    int status = 0;
    if (access(FW_CFG_FILE, F_OK) == 0) {
        status = read_file(FW_CFG_FILE, 0, 0, source);
        source->found_by = "the fw_cfg file";
        return status;
    }
    if (find_region_node(DEVICE_TREE, node, sizeof node, &base, &size)) {
        const char *name = node + strlen(DEVICE_TREE);
        if (find_exported_file(node, exported, sizeof exported)) {
            const int fd = open(exported, O_RDONLY);
            if (fd < 0 && (errno == EACCES || errno == EPERM)) {
                return fail(EXIT_NO_SOURCE,
                            "cannot open %s, where the kernel's SRAM driver shows the region of "
                            "the device tree's %s: %s (the kernel makes it readable by root "
                            "only; see docs/devicetree.md, \"Reading it as another user\")",
                            exported, name, strerror(errno));
            }
            if (fd >= 0) {
                close(fd);
            }
            snprintf(found_by, sizeof found_by, "the device tree's %s", name);
            source->found_by = found_by;
            return read_file(exported, 0, 0, source);
        }
        snprintf(found_by, sizeof found_by, "the device tree's %s", name);
        source->found_by = found_by;
        return read_memory(base, size, source);
    }
    if (find_region_device(node, sizeof node)) {
        const int range = iomem_range(node, &base, &size);
        if (range < 0) {
            return fail(EXIT_NO_SOURCE,
                        "the platform device %s is the region, but /proc/iomem shows its address "
                        "to root only: run siminfo-read as root",
                        node);
        }
        if (range > 0 && size != 0 && !past_largest_region(size)) {
            snprintf(found_by, sizeof found_by, "the platform device %s", node);
            source->found_by = found_by;
            return read_memory(base, size, source);
        }
    }
    note("no fw_cfg file " FW_CFG_FILE
         " (QEMU starts a guest with it given -fw_cfg name=opt/siminfo,file=IMAGE, and a "
         "kernel that has the qemu_fw_cfg driver shows it once the driver is loaded; "
         "Debian's armhf kernel has none), and no siminfo,region node in the device "
         "tree " DEVICE_TREE " (docs/devicetree.md); reading /dev/mem at the default base 0x%lx",
         (unsigned long)DEFAULT_BASE);
    status = read_memory(options->base, options->size, source);
    source->found_by = "the default base";
    return status;
}

static int all_zero(const struct source *source) {
    uint32_t i = 0;
    for (; i < source->size; ++i) {
        if (source->bytes[i] != 0) {
            return 0;
        }
    }
    return 1;
}

/* One entry's bytes. On a terminal, control bytes are shown as \xNN
 * rather than sent to it; into a file or pipe they go as they are, so that
 * the output is the region's text exactly. */
static void print_run(FILE *out, const siminfo_region *region, const siminfo_entry *run,
                      int escape) {
    uint32_t i = 0;
    for (; i < run->length; ++i) {
        const unsigned char byte = siminfo_byte(region, run->offset + i);
        if (escape && (byte < 0x20 || byte == 0x7F)) {
            fprintf(out, "\\x%02x", byte);
        } else {
            fputc(byte, out);
        }
    }
    fputc('\n', out);
}

static void print_entries(FILE *out, const siminfo_region *region, int escape) {
    uint32_t cursor = 0;
    siminfo_entry entry;
    while (siminfo_next(region, &cursor, &entry)) {
        print_run(out, region, &entry, escape);
    }
}

static int output_failed(void) {
    return fail(SIMINFO_EXIT_OUTPUT_FAILED,
                "cannot write to standard output; check the file or pipe it goes to");
}

static int print(const struct options *options, const struct source *source) {
    const siminfo_region region = siminfo_region_at((uintptr_t)source->bytes, source->size);
    const int escape = isatty(STDOUT_FILENO);
    /* Bytes read up to a size, whose last one is not zero: the module
     * always leaves a region's last byte zero, so the region goes on. */
    const int cut_short = source->bounded && source->bytes[source->size - 1] != 0;
    char where[512];
    char summary[768];
    uint32_t used = 0;
    uint32_t entries = 0;
    /* read_file and read_memory hand over at least one byte or fail. */
    assert(source->bytes != NULL && source->size != 0);
    if (source->from_memory) {
        snprintf(where, sizeof where, "region at 0x%llx", (unsigned long long)source->base);
    } else {
        snprintf(where, sizeof where, "region from %s", source->file);
    }
    if (source->found_by != NULL) {
        const size_t length = strlen(where);
        snprintf(where + length, sizeof where - length, " (found by %s)", source->found_by);
    }
    siminfo_measure(&region, &used, &entries);
    if (all_zero(source)) {
        note(
            "the 0x%lx bytes %s are all zero: nothing may be mapped there (the region's base "
            "differs by machine: see docs/target.md, Linux guests)",
            (unsigned long)source->size,
            source->from_memory ? "read from /dev/mem" : "of the file");
    }
    if (options->format == FORMAT_HEX || options->format == FORMAT_RAW) {
        uint32_t offset = 0;
        for (; offset < source->size; offset += SIMINFO_HEX_LINE_BYTES) {
            const uint32_t count = source->size - offset < SIMINFO_HEX_LINE_BYTES
                                       ? source->size - offset
                                       : SIMINFO_HEX_LINE_BYTES;
            if (options->format == FORMAT_HEX) {
                siminfo_print_hex_line(stdout, offset, source->bytes + offset, count, ACCESS_WIDTH);
            } else {
                fwrite(source->bytes + offset, 1, count, stdout);
            }
            if (ferror(stdout)) {
                return output_failed();
            }
        }
        if (cut_short) {
            note(
                "the %s goes on past the 0x%lx bytes read (the last one is not zero); give its "
                "size with --size to see all of it",
                where, (unsigned long)source->size);
        }
    } else if (entries == 0 && options->get == NULL) {
        if (source->bytes[0] == 0) {
            return fail(SIMINFO_EXIT_NO_ENTRIES,
                        "the %s, size 0x%lx, holds no entries: its first byte is zero", where,
                        (unsigned long)source->size);
        }
        return fail(SIMINFO_EXIT_NO_ENTRIES,
                    "the %s holds no whole entry: its first entry runs past the end of the 0x%lx "
                    "bytes read; give the region's size with --size",
                    where, (unsigned long)source->size);
    } else if (entries != 0 && !siminfo_present(&region)) {
        return fail(EXIT_NOT_A_REGION,
                    "the 0x%lx bytes of the %s do not look like a siminfo region: they begin with "
                    "neither _EXTARGS= nor _SIMPID=, as every region does (see --format hex for "
                    "what they hold)",
                    (unsigned long)source->size, where);
    } else if (options->get != NULL) {
        siminfo_entry value;
        if (!siminfo_find(&region, options->get, &value)) {
            if (cut_short) {
                return fail(EXIT_CUT_SHORT,
                            "no entry named '%s' in the 0x%lx bytes read, and the %s goes on past "
                            "them (the last one is not zero): give its size with --size",
                            options->get, (unsigned long)source->size, where);
            }
            return fail(SIMINFO_EXIT_ENTRY_ABSENT,
                        "no entry named '%s' in the region; run without --get to list the entries",
                        options->get);
        }
        print_run(stdout, &region, &value, escape);
    } else {
        print_entries(stdout, &region, escape);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        return output_failed();
    }
    if (options->get == NULL) {
        siminfo_format_summary(summary, sizeof summary, where, source->size, used, entries);
        note("%s", summary);
    }
    if (cut_short && options->get == NULL && options->format == FORMAT_ENTRIES) {
        return fail(EXIT_CUT_SHORT,
                    "the %s goes on past the 0x%lx bytes read (the last one is not zero), so the "
                    "listing is cut short: give the region's size with --size",
                    where, (unsigned long)source->size);
    }
    return SIMINFO_EXIT_OK;
}

int main(int argc, char **argv) {
    struct options options;
    struct source source;
    int status = 0;
    memset(&options, 0, sizeof options);
    memset(&source, 0, sizeof source);
    options.base = DEFAULT_BASE;
    options.size = DEFAULT_SIZE;
    status = parse_options(argc, argv, &options);
    if (status >= 0) {
        return status;
    }
    if (options.file != NULL) {
        status = read_file(options.file, options.has_size, options.size, &source);
    } else if (options.has_base || options.has_size) {
        status = read_memory(options.base, options.size, &source);
    } else {
        status = discover(&options, &source);
    }
    if (status >= 0) {
        return status;
    }
    status = print(&options, &source);
    free(source.bytes);
    return status;
}
