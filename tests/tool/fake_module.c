/* A stand-in extension module for the tool's error paths and for output of
 * known bytes. Built several times (see CMakeLists.txt):
 *   FAKE_VERSION=N          vorn_ext_get_version returns N (default 1)
 *   FAKE_WITHOUT_INIT       vorn_ext_init is not exported
 *   FAKE_WITHOUT_VERSION    vorn_ext_get_version is not exported
 * Its behaviour is chosen by the argument string given to create:
 *   "fail"   create returns 0
 *   "nomap"  setup returns true without calling map_region
 *   "huge"   setup maps 0x100000000 bytes
 *   "full"   a region that ends without an empty string
 *   "image=FILE[,base=N]"
 *            the bytes of FILE (up to 1 MiB), mapped at N (default 0x1000),
 *            so that siminfo-host shows a region image as a host serves it
 *   other    the region in fixed_region below, at 0x1000
 */
#define VORN_EXT_BUILDING_MODULE
#include "vorn_ext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef FAKE_VERSION
#define FAKE_VERSION 1
#endif

/* 19 bytes: two entries, the closing empty string, then three bytes that
 * target software never reaches ("\n=9"), so that the last access is 3
 * bytes long and the raw output holds a line feed. */
static const uint8_t fixed_region[] = "_SIMPID=42\0A=1\0\0\n=9";
/* 18 bytes, full: the last entry runs into the region's end. */
static const uint8_t full_region[] = "_SIMPID=42\0A=1\0BCD";

static vorn_ext_desc desc;
static const uint8_t *region = fixed_region;
static uint32_t region_size = sizeof fixed_region - 1;
static int map_nothing;
static int map_huge;
static uint64_t map_base = 0x1000;
static uint8_t image[1u << 20];

/* "image=FILE[,base=N]": the file's bytes become the region. */
static int load_image(const char *args) {
    char path[4096];
    const char *comma = strstr(args, ",base=");
    size_t length = comma != NULL ? (size_t)(comma - args) : strlen(args);
    FILE *file;
    if (length - 6 >= sizeof path) {
        return 0;
    }
    memcpy(path, args + 6, length - 6);
    path[length - 6] = '\0';
    file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    region_size = (uint32_t)fread(image, 1, sizeof image, file);
    fclose(file);
    region = image;
    if (comma != NULL) {
        map_base = strtoull(comma + 6, NULL, 0);
    }
    return 1;
}

static int32_t VORN_EXT_CALL fake_create(const char *args) {
    if (args != NULL && strcmp(args, "fail") == 0) {
        return 0;
    }
    map_nothing = args != NULL && strcmp(args, "nomap") == 0;
    map_huge = args != NULL && strcmp(args, "huge") == 0;
    if (args != NULL && strcmp(args, "full") == 0) {
        region = full_region;
        region_size = sizeof full_region - 1;
    }
    if (args != NULL && strncmp(args, "image=", 6) == 0) {
        return load_image(args);
    }
    return 1;
}

static void VORN_EXT_CALL fake_destroy(void) {}

static vorn_ext_bool VORN_EXT_CALL fake_setup(void) {
    if (!map_nothing) {
        desc.host->map_region(desc.host_handle, map_base, map_huge ? 0x100000000ull : region_size,
                              0, 0);
    }
    return 1;
}

static vorn_ext_bool VORN_EXT_CALL fake_reset(void) {
    return 1;
}

static void VORN_EXT_CALL fake_read_mem(uint32_t offset, uint8_t *buffer, uint32_t size) {
    uint32_t i;
    for (i = 0; i < size; ++i) {
        uint8_t byte = offset + i < region_size ? region[offset + i] : 0;
        buffer[desc.host->reverse_bytes ? size - 1 - i : i] = byte;
    }
}

static void VORN_EXT_CALL fake_write_mem(uint32_t offset, const uint8_t *data, uint32_t size) {
    (void)offset;
    (void)data;
    (void)size;
}

#ifndef FAKE_WITHOUT_VERSION
VORN_EXT_EXPORT int32_t VORN_EXT_CALL vorn_ext_get_version(void) {
    return FAKE_VERSION;
}
#endif

static vorn_ext_desc *bind(vorn_ext_host *host, uint32_t host_handle) {
    desc.host = host;
    desc.host_handle = host_handle;
    desc.create = fake_create;
    desc.destroy = fake_destroy;
    desc.setup = fake_setup;
    desc.reset = fake_reset;
    desc.read_mem = fake_read_mem;
    desc.write_mem = fake_write_mem;
    return &desc;
}

#ifndef FAKE_WITHOUT_INIT
VORN_EXT_EXPORT vorn_ext_desc *VORN_EXT_CALL vorn_ext_init(vorn_ext_host *host,
                                                           uint32_t host_handle) {
    return bind(host, host_handle);
}
#else
/* Exported under a name that is not the one a host looks up. */
VORN_EXT_EXPORT vorn_ext_desc *VORN_EXT_CALL vorn_ext_initialise(vorn_ext_host *host,
                                                                 uint32_t host_handle);
VORN_EXT_EXPORT vorn_ext_desc *VORN_EXT_CALL vorn_ext_initialise(vorn_ext_host *host,
                                                                 uint32_t host_handle) {
    return bind(host, host_handle);
}
#endif
