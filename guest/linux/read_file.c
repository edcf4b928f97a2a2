/*
 * A region read from a file: an image, the fw_cfg file, the SRAM driver's
 * file (siminfo_read.h).
 */
#define _FILE_OFFSET_BITS 64    /* NOLINT: large files on 32-bit ARM */
#define _POSIX_C_SOURCE 200809L /* NOLINT: POSIX.1-2008 */

#include "siminfo_read.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The reader named is the widest class whose read bit is set, tested from others to group to
   owner: mode 0640 gives "its owner and its group's members", 0400 gives "its owner", and 0200
   falls through to "root". */
void describe_access(const char *path, char *text, size_t capacity) {
    struct stat info;
    /* stat needs search permission on the folders but no read permission on the file itself, so it
       can still describe a file that open has just refused. */
    if (stat(path, &info) != 0) {
        snprintf(text, capacity, "this process runs as uid %lu", (unsigned long)geteuid());
        return;
    }
    snprintf(text, capacity,
             "it is mode %04lo, owner uid %lu, group gid %lu, so only %s may read it, and this "
             "process runs as uid %lu, gid %lu",
             (unsigned long)(info.st_mode & 07777), (unsigned long)info.st_uid,
             (unsigned long)info.st_gid,
             (info.st_mode & 0004) != 0   ? "everyone"
             : (info.st_mode & 0040) != 0 ? "its owner and its group's members"
             : (info.st_mode & 0400) != 0 ? "its owner"
                                          : "root",
             (unsigned long)geteuid(), (unsigned long)getegid());
}

/* Reads the file `path` to its end (the fw_cfg file reports a size of 0:
 * its length is only known by reading it), or its first `wanted` bytes.
 * Never more than a region can hold: a longer file without --size, or a
 * device whose end is not known, is refused rather than cut. */
int read_file(const char *path, int has_size, uint64_t wanted, int quiet_denial,
              struct source *source) {
    struct stat info;
    size_t capacity = 0x4000u;
    size_t length = 0;
    unsigned char *bytes = NULL;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        /* Saved at once, because the stat inside describe_access can overwrite errno before the
           message is built. */
        const int why = errno;
        char access_text[256] = "";
        if (why == EACCES || why == EPERM) {
            /* Only a refusal of permission is quiet; a missing file, for instance, still goes
               through fail. */
            if (quiet_denial) {
                return ROUTE_DENIED;
            }
            describe_access(path, access_text, sizeof access_text);
        }
        return fail(EXIT_NO_SOURCE, "cannot open %s: %s%s%s", path, strerror(why),
                    access_text[0] != '\0' ? ": " : "", access_text);
    }
    /* With a size given, or when fstat fails, these checks are skipped and the read loop alone
       finds the end. */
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
        /* A reported size of 0 proves nothing, so such a file keeps the starting capacity of
           0x4000 and grows as it is read. */
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            /* One more, to see the end where size_t has room for it. */
            capacity =
                (uint64_t)info.st_size < SIZE_MAX ? (size_t)info.st_size + 1 : (size_t)info.st_size;
        }
    }
    /* The buffer is exactly the size asked for, so a full buffer means the read is complete. */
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
        /* Making room first keeps the count passed to read above zero; a read of zero bytes would
           return 0 and pass for the end of the file. */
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
            /* Testing next - 1 lets a capacity of exactly LARGEST_REGION + 1 stand, while anything
               larger is cut back to it. */
            if (past_largest_region((uint64_t)next - 1)) {
                next = (size_t)((uint64_t)LARGEST_REGION + 1);
            }
            /* When the capacity cannot grow any further, this takes the same path as a failed
               realloc, which leaves the old block allocated and still to be freed. */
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
    /* Tested before the --size comparison, so that an empty file gets its own message. */
    if (length == 0) {
        free(bytes);
        return fail(EXIT_SHORT_FILE, "%s is empty: a region image holds at least one byte", path);
    }
    /* A file of 0x1800 bytes read with a size of 0x2000 ends here: a short region is refused, not
       padded. */
    if (has_size && length < wanted) {
        free(bytes);
        return fail(EXIT_SHORT_FILE, "%s holds 0x%lx bytes, fewer than the 0x%lx of --size", path,
                    (unsigned long)length, (unsigned long)wanted);
    }
    /* Needed for a given size as well, since that case leaves the loop before the limit is tested
       there. */
    if (past_largest_region(length)) {
        free(bytes);
        return fail(EXIT_SHORT_FILE,
                    "%s holds more than the 0x%lx bytes a region can: give --size to read its "
                    "start",
                    path, (unsigned long)LARGEST_REGION);
    }
    /* The buffer now belongs to the source, which is left untouched on every failure above. The
       path is kept as a pointer, not copied, so it must outlive the source. */
    source->bytes = bytes;
    source->size = (uint32_t)length;
    source->from_memory = 0;
    source->bounded = has_size;
    source->file = path;
    return ROUTE_READ;
}
