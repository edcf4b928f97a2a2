/*
 * siminfo-read - lists the siminfo region from inside a Linux guest.
 *
 * The region reaches a Linux guest as memory at a physical address, which
 * /dev/mem maps (the default place is 0x4000 bytes at 0xF0000000; the base
 * differs by machine), or, under QEMU, as the fw_cfg file opt/siminfo,
 * which the kernel's qemu_fw_cfg driver shows in sysfs. Where the kernel
 * has a device tree, the region's node (docs/devicetree.md) tells where it
 * is, and the kernel's SRAM driver may export its bytes in a file; on
 * x86-64 an ACPI table can tell it instead. siminfo-read reads any of these
 * and prints what it holds exactly as siminfo-host prints the same region
 * (guest/siminfo_print.h), with the same exit status for the same outcome.
 * See --help, and docs/target.md, "Linux guests".
 *
 * This file holds the options, the order in which the places are tried, and
 * the printing; siminfo_read.h lists the other parts. Built statically for
 * each guest (C99 and POSIX, nothing else), so that it runs in an initramfs
 * with no shared libraries.
 */
/* Feature-test macros, which must come before any header. */
#define _FILE_OFFSET_BITS 64    /* NOLINT: physical addresses above 2 GiB on 32-bit ARM */
#define _POSIX_C_SOURCE 200809L /* NOLINT: POSIX.1-2008 */

#include "kernel_tree.h"
#include "siminfo_read.h"

#include "siminfo_print.h"
#include "siminfo_reader.h"
#include "vorn_ext.h"

#include <assert.h>
#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SIMINFO_VERSION
/* The fallback when neither the build nor a header above defines the version, so that --version
   still prints a line, "siminfo-read unknown". */
#define SIMINFO_VERSION "unknown"
#endif

/* The one list of exit statuses that usage() prints. It does not drive the return values, so a
   status that is added or changes its meaning in the code needs its row changed here as well. */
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
     "the source cannot be read: no such file, no /dev/mem, or a file or /dev/mem that this "
     "user may not read"},
    {EXIT_MAP_REFUSED,
     "the kernel refused to map the range from /dev/mem (System RAM, or claimed by a driver)"},
    {EXIT_SHORT_FILE,
     "the file is empty, holds fewer bytes than --size asks for, or more than a region can"},
    {EXIT_CUT_SHORT, SIMINFO_EXIT_CUT_SHORT_MEANING},
    {EXIT_NOT_A_REGION,
     "the bytes do not look like a region: they begin with neither "
     "_EXTARGS= nor _SIMPID= (entries format and --get only)"},
    {EXIT_READ_FAULTED,
     "a read from /dev/mem faulted: nothing answers at that address, so the "
     "region's image was not loaded there"},
};

/* FORMAT_ENTRIES has to stay first: main clears the options with memset, and the value 0 is what
   makes entries the default format. */
enum format { FORMAT_ENTRIES, FORMAT_HEX, FORMAT_RAW };

/* What parse_options gathers. The strings point into argv and are not freed. The has_ fields tell
   a value the user gave from the default main put there: a file is read whole unless has_size is
   set, and a found region keeps its own size. */
struct options {
    const char *file;
    int has_base;
    uint64_t base;
    int has_size;
    uint64_t size;
    const char *get;
    enum format format;
    /* Set even for "--format entries", which leaves `format` at its default. The clash with --get
       could not be seen from `format` alone. */
    int format_given;
};

/* Takes a va_list so that fail and note can share the prefix and the line end. It writes to
   standard error, which keeps messages out of the region's data on standard output. */
static void say(const char *format, va_list args) {
    fputs("siminfo-read: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

/* Hands `status` back unchanged, so that a caller can report and leave in one statement, "return
   fail(...)". */
int fail(int status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
    return status;
}

/* The message alone, for a run that goes on: unlike fail it has no bearing on the exit status. */
void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
}

/* A function, so that a size_t of 32 bits, which never is more, compares
 * without a warning. */
int past_largest_region(uint64_t count) {
    return count > LARGEST_REGION;
}

static void usage(FILE *out) {
    /* The text is split in two around an fprintf because the default base and size come from
       macros and need formatting. The fputs parts are not format strings, so a percent sign in
       them would print as it stands. */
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
        "  --base N         the region's physical address, read through /dev/mem\n",
        out);
    fprintf(out,
            "                   (default 0x%" PRIx32
            "; it differs by machine)\n"
            "  --size N         the region's size in bytes (default 0x%" PRIx32 "; with --file,\n",
            (uint32_t)VORN_EXT_DEFAULT_BASE, (uint32_t)VORN_EXT_DEFAULT_SIZE);
    fputs(
        "                   the whole file)\n"
        "  With neither --file nor --base it looks in four places, in this order:\n"
        "    1. the fw_cfg file above;\n"
        "    2. the siminfo,region node of the device tree: the file the kernel's\n"
        "       SRAM driver exports it in, else /dev/mem at its reg;\n"
        "    3. a platform device of that compatible (an ACPI table's): /dev/mem at\n"
        "       its range in /proc/iomem;\n"
        "    4. /dev/mem at the default base.\n"
        "  A place that this user may not read is passed over for the next, saying\n"
        "  so; the summary says where the region was found. --size then sets how\n"
        "  many bytes are read there.\n"
        "\n"
        "What it prints:\n"
        "  --get NAME       only the value of entry NAME\n"
        "  --format FORMAT  entries (default): one NAME=value line per entry, then a\n"
        "                   summary on standard error; hex: a hex dump of the whole\n"
        "                   region; raw: its bytes\n"
        "  On a terminal, control characters in entries are shown as \\xNN; into a\n"
        "  file or a pipe every byte goes as it is.\n"
        "  --help           show this text\n"
        "  --version        show the version\n"
        "\n"
        "Exit status:\n",
        out);
    /* The count comes from the table itself, so a new row shows up in --help without a change
       here. */
    for (; i < sizeof exit_statuses / sizeof exit_statuses[0]; ++i) {
        fprintf(out, "  %-2d  %s\n", exit_statuses[i].status, exit_statuses[i].meaning);
    }
}

/* A whole number in C notation (0x hex, 0 octal, else decimal), nothing
 * before or after it. */
static int parse_number(const char *text, uint64_t *value) {
    char *end = NULL;
    unsigned long long parsed = 0;
    /* strtoull by itself would skip leading blanks and take a sign, turning "-1" into the largest
       64-bit number. Asking for a digit first rules that out, and the empty string with it. */
    if (text[0] < '0' || text[0] > '9') {
        return 0;
    }
    /* strtoull sets errno on overflow but does not clear it on success, so a value left by an
       earlier call would look like an overflow. */
    errno = 0;
    parsed = strtoull(text, &end, 0);
    /* The whole text must be used up: "0x4000" gives 16384 and "010" gives 8, while "12k" stops at
       the k and "08" at the 8, which is no octal digit. *value is left alone on failure. */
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
        /* Both "--size=0x4000" and "--size 0x4000" are taken. In the first, the equals sign is at
           offset 6, so the name is "--size" and the value starts at offset 7. Splitting at the
           first equals sign leaves later ones in the value, as a path may need. */
        const char *equals = strchr(arg, '=');
        char name[16];
        size_t length = equals != NULL ? (size_t)(equals - arg) : strlen(arg);
        /* A longer name is cut to 15 characters to fit. That cannot turn it into a known option,
           the longest of which, "--format", has 8. The error message prints the full argument
           rather than the cut name. */
        if (length >= sizeof name) {
            length = sizeof name - 1;
        }
        memcpy(name, arg, length);
        name[length] = '\0';
        /* Acted on as soon as it is reached: later arguments are not looked at, but a mistake in
           an earlier one has already ended the run. */
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            usage(stdout);
            /* Standard output is buffered, so a full disk or a closed pipe may show only at the
               flush. Without it the run would report success for text that was not written. */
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
            /* The next argument is the value whatever it looks like, so "--file --help" names a
               file called "--help". Advancing i here keeps the loop from reading the value as an
               option. */
            value = argv[++i];
        } else {
            return fail(SIMINFO_EXIT_USAGE, "option %s needs a value; run 'siminfo-read --help'",
                        name);
        }
        if (strcmp(name, "--file") == 0) {
            /* Reached by "--file=" as well as by an empty argument after --file. */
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
            /* The upper bound matches the 32-bit size in struct source. Parsing writes straight
               over the default, which is harmless on a bad value because the run ends here. */
            if (!parse_number(value, &options->size) || options->size == 0 ||
                options->size > 0xFFFFFFFFu) {
                return fail(SIMINFO_EXIT_USAGE,
                            "bad size '%s' for --size: give a number from 1 to 0xffffffff, e.g. "
                            "0x4000",
                            value);
            }
            options->has_size = 1;
        } else if (strcmp(name, "--get") == 0) {
            /* An entry is NAME=value, so a name with an equals sign in it could not match one.
               "--get=PATH=x" arrives here as "PATH=x" and is refused. */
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
    /* Conflicts are checked after the loop, once all the arguments are in, so the order in which
       the options were given does not matter. */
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
        /* The sum base + size could wrap to a small number, so the limit is worked out by
           subtraction. With --size 0x4000 the highest base accepted is 0xffffffffffffc000. Size is
           at least 1 here, as main sets a default and 0 was refused above, so the limit itself
           cannot wrap. */
        return fail(SIMINFO_EXIT_USAGE,
                    "the region at --base runs past the end of the address space");
    }
    /* Exit statuses are not negative, so main can tell "go on" from a status by its sign. */
    return -1;
}

/* --- Finding the region: four places in turn ---------------------------
 *
 * A place that exists but that this user may not read is passed over for
 * the next, saying so; when none serves, the last one's failure is the
 * run's. */

static int exists(const char *path) {
    struct stat info;
    /* stat needs no read permission on the file itself, so a file this user may not read still
       counts as there. The denial then comes from the read and is reported as one, not as a
       missing file. */
    return stat(path, &info) == 0;
}

/* Says that `what` could not be read for want of permission, and that the
 * next place is tried. */
static void passed_over(const char *what, const char *path) {
    char access_text[256];
    describe_access(path, access_text, sizeof access_text);
    note("cannot read %s %s: %s; trying the next place", what, path, access_text);
}

/* The fw_cfg file. */
static int from_fw_cfg(const struct options *options, struct source *source, int *denied) {
    int status = 0;
    /* In the three from_ functions 0 means "not found here, try the next place". Anything else
       ends the search in discover. */
    if (!exists(FW_CFG_FILE)) {
        return 0;
    }
    /* The 1 asks for a denial to come back as ROUTE_DENIED without a message, so that the finder
       can word it and move on. Other failures are reported by the reader and end the run. */
    status = read_file(FW_CFG_FILE, options->has_size, options->size, 1, source);
    if (status == ROUTE_DENIED) {
        passed_over("the fw_cfg file", FW_CFG_FILE);
        *denied = 1;
        return 0;
    }
    source->found_by = "the fw_cfg file";
    return status;
}

/* The device tree's node: its SRAM file, else /dev/mem at its reg. */
static int from_device_tree(const struct options *options, struct source *source, int *denied) {
    static struct tree_region node;
    static char exported[1200];
    /* Static because source->found_by keeps pointing at it after this function returns, until
       print has used it. */
    static char found_by[700];
    int status = 0;
    if (!tree_find_region(SYSFS_DEVICE_TREE, tree_kernel_order, &node)) {
        return 0;
    }
    snprintf(found_by, sizeof found_by, "the device tree's %s", node.path);
    /* The exported file comes first because its permissions can be opened to other users, while
       /dev/mem is for root. The node's address is used only when there is no such file. */
    if (tree_exported_file(SYSFS_PLATFORM_DEVICES, &node, exported, sizeof exported)) {
        status = read_file(exported, options->has_size, options->size, 1, source);
        /* A denied file does not lead to /dev/mem at the node's address: the search goes straight
           on to the next place. */
        if (status == ROUTE_DENIED) {
            note(
                "the device tree's %s is the region, and the kernel's SRAM driver shows it in %s "
                "(see docs/devicetree.md, \"Reading it as another user\")",
                node.path, exported);
            passed_over("the SRAM driver's file", exported);
            *denied = 1;
            return 0;
        }
    } else {
        /* --size replaces the size the node gives but not its address. Without it the node's own
           size is read, not the default one. */
        status = read_memory(node.base, options->has_size ? options->size : node.size, 1, source);
        if (status == ROUTE_DENIED) {
            note(
                "the device tree's %s places the region at 0x%llx, but /dev/mem needs root; "
                "trying the next place",
                node.path, (unsigned long long)node.base);
            *denied = 1;
            return 0;
        }
    }
    source->found_by = found_by;
    return status;
}

/* A platform device of the region's compatible: /dev/mem at its range. */
static int from_platform_device(const struct options *options, struct source *source, int *denied) {
    static char device[256];
    static char found_by[300];
    uint64_t base = 0;
    uint64_t size = 0;
    int range = 0;
    int status = 0;
    if (!find_region_device(device, sizeof device)) {
        return 0;
    }
    /* A negative result means that a line for the device is there but its addresses are hidden or
       unusable. That counts as a denial, while 0, no such line, is passed over without a word. */
    range = iomem_range(device, &base, &size);
    if (range < 0) {
        note(
            "the platform device %s is the region, but /proc/iomem shows its address to root "
            "only: run siminfo-read as root; trying the next place",
            device);
        *denied = 1;
        return 0;
    }
    /* iomem_range computes end - start + 1, which wraps to 0 when a line spans all 64-bit
       addresses. Such a range, or one larger than a region can be, is treated as if there were no
       device. */
    if (range == 0 || size == 0 || past_largest_region(size)) {
        return 0;
    }
    status = read_memory(base, options->has_size ? options->size : size, 1, source);
    if (status == ROUTE_DENIED) {
        note(
            "the platform device %s places the region at 0x%llx, but /dev/mem needs root; "
            "trying the next place",
            device, (unsigned long long)base);
        *denied = 1;
        return 0;
    }
    snprintf(found_by, sizeof found_by, "the platform device %s", device);
    source->found_by = found_by;
    return status;
}

/* With neither --file nor --base: each place in turn, then /dev/mem at the
 * default base, saying what was looked for. */
static int discover(const struct options *options, struct source *source) {
    /* Shared by the three finders, which set it but do not clear it. It picks the note below:
       after a denial, saying that the region was not found would be misleading. */
    int denied = 0;
    int status = from_fw_cfg(options, source, &denied);
    if (status == 0) {
        status = from_device_tree(options, source, &denied);
    }
    if (status == 0) {
        status = from_platform_device(options, source, &denied);
    }
    /* A failure other than a denial ends the search too. If the kernel refuses to map the device
       tree's range, for example, the run ends with EXIT_MAP_REFUSED and the default base is not
       tried. */
    if (status != 0) {
        return status;
    }
    if (denied) {
        note(
            "none of the places above that this user may read holds the region; reading "
            "/dev/mem at the default base 0x%llx",
            (unsigned long long)options->base);
    } else {
        note("the region is not found: no fw_cfg file " FW_CFG_FILE
             " (QEMU makes it with -fw_cfg name=opt/siminfo,file=IMAGE, and the kernel shows it "
             "once its qemu_fw_cfg driver is loaded%s), %s, and no platform device of the "
             "compatible siminfo,region (an ACPI table's, docs/devicetree.md); reading /dev/mem "
             "at the default base 0x%llx",
#if defined(__arm__)
             "; Debian's armhf kernel has none",
#else
             "",
#endif
             exists(SYSFS_DEVICE_TREE) ? "no siminfo,region node in the device tree "
                                         "(" SYSFS_DEVICE_TREE ")"
                                       : "no device tree",
             (unsigned long long)options->base);
    }
    /* The last place, so quiet_denial is 0: there is nothing left to pass over to, and a denial is
       reported as the run's failure. */
    status = read_memory(options->base, options->size, 0, source);
    source->found_by = "the default base";
    return status;
}

/* --- Printing ------------------------------------------------------------ */

static int all_zero(const struct source *source) {
    uint32_t i = 0;
    for (; i < source->size; ++i) {
        if (source->bytes[i] != 0) {
            return 0;
        }
    }
    return 1;
}

static int output_failed(void) {
    return fail(SIMINFO_EXIT_OUTPUT_FAILED,
                "cannot write to standard output; check the file or pipe it goes to");
}

static int print(const struct options *options, const struct source *source) {
    const siminfo_region region = siminfo_region_at((uintptr_t)source->bytes, source->size);
    const int escape = isatty(STDOUT_FILENO);
    int cut_short = 0;
    /* Memory was read up to a chosen size, so a larger --size can help. A file taken whole has
       nothing more to give, so the advice there is about the image. */
    const char *give_more = source->bounded ? "give the region's size with --size"
                                            : "the file is not a whole region image";
    char where[512];
    char summary[768];
    uint32_t used = 0;
    uint32_t entries = 0;
    /* read_file and read_memory hand over at least one byte or fail. */
    assert(source->bytes != NULL && source->size != 0);
    /* The module always leaves a region's last byte zero: bytes whose last
     * one is not are not the whole region. Read up to a size, the region
     * goes on; a whole file is an image cut short. */
    cut_short = source->bytes[source->size - 1] != 0;
    if (source->from_memory) {
        snprintf(where, sizeof where, "region at 0x%llx", (unsigned long long)source->base);
    } else {
        snprintf(where, sizeof where, "region from %s", source->file);
    }
    if (source->found_by != NULL) {
        /* Appends within what is left of the buffer. snprintf ended the first part with a zero
           byte, so at least one byte remains. A long path or node name cuts the text short and
           does not overrun it. */
        const size_t length = strlen(where);
        snprintf(where + length, sizeof where - length, " (found by %s)", source->found_by);
    }
    /* Measured before the branches because the entry count chooses between them, and the summary
       needs both numbers for a hex or raw dump too. */
    siminfo_measure(&region, &used, &entries);
    /* A hint and not a verdict: a hex or raw dump still goes ahead, and the entries format goes on
       to fail below with SIMINFO_EXIT_NO_ENTRIES. */
    if (all_zero(source)) {
        note(
            "the 0x%lx bytes %s are all zero: nothing may be mapped there (the region's base "
            "differs by machine: see docs/target.md, Linux guests)",
            (unsigned long)source->size,
            source->from_memory ? "read from /dev/mem" : "of the file");
    }
    /* The dump formats come before the checks on content, so they also work on bytes that are not
       a region, which is when a user most needs to look at them. */
    if (options->format == FORMAT_HEX || options->format == FORMAT_RAW) {
        uint32_t offset = 0;
        for (; offset < source->size; offset += SIMINFO_HEX_LINE_BYTES) {
            const uint32_t count = source->size - offset < SIMINFO_HEX_LINE_BYTES
                                       ? source->size - offset
                                       : SIMINFO_HEX_LINE_BYTES;
            if (options->format == FORMAT_HEX) {
                siminfo_print_hex_line(stdout, offset, source->bytes + offset, count, 4);
            } else {
                fwrite(source->bytes + offset, 1, count, stdout);
            }
            /* Checked after each piece, so that a large dump into a full disk or a closed pipe
               stops at once. */
            if (ferror(stdout)) {
                return output_failed();
            }
        }
        /* A dump shows faithfully the bytes it has, so a missing tail earns a note only and the
           exit status stays SIMINFO_EXIT_OK. The entries format treats the same case as a failure
           at the end. */
        if (cut_short) {
            note("the %s goes on past the 0x%lx bytes read (the last one is not zero); %s", where,
                 (unsigned long)source->size, give_more);
        }
    } else if (entries == 0 && options->get == NULL) {
        /* A zero first byte means that the list of entries ends before it starts. Any other first
           byte means that an entry begins but does not finish within the bytes read. */
        if (source->bytes[0] == 0) {
            return fail(SIMINFO_EXIT_NO_ENTRIES,
                        "the %s, size 0x%lx, holds no entries: its first byte is zero", where,
                        (unsigned long)source->size);
        }
        return fail(SIMINFO_EXIT_NO_ENTRIES,
                    "the %s holds no whole entry: its first entry runs past the end of the 0x%lx "
                    "bytes read; %s",
                    where, (unsigned long)source->size, give_more);
    } else if (entries != 0 && !siminfo_present(&region)) {
        /* Applies to --get too, and comes before the lookup, so that a name=value pair in
           unrelated memory is not taken for an entry. With no entries and --get, control goes to
           the lookup instead. */
        return fail(EXIT_NOT_A_REGION,
                    "the 0x%lx bytes of the %s do not look like a siminfo region: they begin with "
                    "neither _EXTARGS= nor _SIMPID=, as every region does (see --format hex for "
                    "what they hold)",
                    (unsigned long)source->size, where);
    } else if (options->get != NULL) {
        siminfo_entry value;
        if (!siminfo_find(&region, options->get, &value)) {
            /* A name missing from part of a region may still be in the rest, so the answer is "cut
               short" rather than "absent". A name that is found is printed and succeeds even when
               the region goes on. */
            if (cut_short) {
                return fail(EXIT_CUT_SHORT,
                            "no entry named '%s' in the 0x%lx bytes read, and the %s goes on past "
                            "them (the last one is not zero): %s",
                            options->get, (unsigned long)source->size, where, give_more);
            }
            return fail(SIMINFO_EXIT_ENTRY_ABSENT,
                        "no entry named '%s' in the region; run without --get to list the entries",
                        options->get);
        }
        siminfo_print_run(stdout, &region, &value, escape);
        fputc('\n', stdout);
    } else {
        siminfo_print_entries(stdout, &region, escape);
    }
    /* Flushed before the summary, so that lost output is reported as a failure and not followed by
       a summary that suggests success. ferror also catches a write that failed earlier. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        return output_failed();
    }
    if (options->get == NULL) {
        siminfo_format_summary(summary, sizeof summary, where, source->size, used, entries);
        /* Passed through "%s" because the summary may contain a file's path, where a percent sign
           would otherwise be read as a format. */
        note("%s", summary);
    }
    /* Comes last so that the entries that were read are printed first: the user gets the partial
       listing together with a status that says it is partial. */
    if (cut_short && options->get == NULL && options->format == FORMAT_ENTRIES) {
        return fail(EXIT_CUT_SHORT,
                    "the %s goes on past the 0x%lx bytes read (the last one is not zero), so the "
                    "listing is cut short: %s",
                    where, (unsigned long)source->size, give_more);
    }
    return SIMINFO_EXIT_OK;
}

int main(int argc, char **argv) {
    struct options options;
    struct source source;
    int status = 0;
    /* Zero is a meaningful start for both structs: no option given, the entries format, and a NULL
       found_by, which print leaves out when --file or --base named the place. */
    memset(&options, 0, sizeof options);
    memset(&source, 0, sizeof source);
    /* Set before parsing, because the check on the end of the address space uses the size even
       when --size is not given. */
    options.base = VORN_EXT_DEFAULT_BASE;
    options.size = VORN_EXT_DEFAULT_SIZE;
    status = parse_options(argc, argv, &options);
    if (status >= 0) {
        return status;
    }
    if (options.file != NULL) {
        /* The last flag is 0 here and for --base: the user named the place, so there is no next
           one to try and a denial must be reported. */
        status = read_file(options.file, options.has_size, options.size, 0, &source);
    } else if (options.has_base) {
        status = read_memory(options.base, options.size, 0, &source);
    } else {
        status = discover(&options, &source);
    }
    /* A reader that filled source returns a negative value. Zero or more is an exit status whose
       message has already been printed, and source then has no bytes to free. */
    if (status >= 0) {
        return status;
    }
    status = print(&options, &source);
    /* The bytes were allocated by the reader and belong to main from then on. They are freed only
       after print, which reads them throughout. */
    free(source.bytes);
    return status;
}
