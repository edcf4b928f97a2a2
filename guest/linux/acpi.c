/*
 * A platform device of the region's compatible, with no device tree to say
 * more: on x86-64 an ACPI device, from an SSDT that QEMU adds with
 * -acpitable (docs/devicetree.md) (siminfo_read.h).
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT: POSIX.1-2008 */

#include "kernel_tree.h"
#include "siminfo_read.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Reads the small file `path` into `buffer`; returns its length, or -1
 * when it cannot be read or is longer than `capacity`. */
static long read_small(const char *path, unsigned char *buffer, size_t capacity) {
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

/* A platform device that is the region by its compatible, with no device
 * tree to say more: on x86-64 an ACPI device (an SSDT that QEMU adds with
 * -acpitable; docs/devicetree.md). Sets `device` to its name. */
int find_region_device(char *device, size_t capacity) {
    DIR *devices = opendir(SYSFS_PLATFORM_DEVICES);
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
            !sysfs_join(folder, sizeof folder, SYSFS_PLATFORM_DEVICES, entry->d_name) ||
            !sysfs_join(path, sizeof path, folder, "modalias")) {
            continue;
        }
        length = read_small(path, modalias, sizeof modalias - 1);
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
