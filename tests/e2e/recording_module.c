/* A stand-in extension module that reports what the host's stores deliver.
 * Its region is 0x2000 bytes at 0x100000 (every read gives zeros); each
 * write_mem call sends one line to the host's message sink,
 *   "write offset=0x<offset> bytes=<hex bytes in the order received>\n",
 * so a test can see the bytes of each store as they reached the module. */
#define VORN_EXT_BUILDING_MODULE
#include "vorn_ext.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static vorn_ext_desc desc;

static void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (desc.host != NULL && desc.host->message != NULL) {
        desc.host->message(desc.host_handle, 100, format, args);
    }
    va_end(args);
}

static int32_t VORN_EXT_CALL recording_create(const char *args) {
    (void)args;
    return 1;
}

static void VORN_EXT_CALL recording_destroy(void) {}

static vorn_ext_bool VORN_EXT_CALL recording_setup(void) {
    desc.host->map_region(desc.host_handle, 0x100000u, 0x2000u, 0, 0);
    return 1;
}

static vorn_ext_bool VORN_EXT_CALL recording_reset(void) {
    return 1;
}

static void VORN_EXT_CALL recording_read_mem(uint32_t offset, uint8_t *buffer, uint32_t size) {
    (void)offset;
    memset(buffer, 0, size);
}

static void VORN_EXT_CALL recording_write_mem(uint32_t offset, const uint8_t *data, uint32_t size) {
    char text[2 * 64 + 1] = "";
    uint32_t i;
    for (i = 0; i < size && i < 64; ++i) {
        snprintf(text + 2 * i, 3, "%02x", (unsigned)data[i]);
    }
    say("write offset=0x%x bytes=%s\n", (unsigned)offset, text);
}

VORN_EXT_EXPORT int32_t VORN_EXT_CALL vorn_ext_get_version(void) {
    return VORN_EXT_INTERFACE_VERSION;
}

VORN_EXT_EXPORT vorn_ext_desc *VORN_EXT_CALL vorn_ext_init(vorn_ext_host *host,
                                                           uint32_t host_handle) {
    desc.host = host;
    desc.host_handle = host_handle;
    desc.create = recording_create;
    desc.destroy = recording_destroy;
    desc.setup = recording_setup;
    desc.reset = recording_reset;
    desc.read_mem = recording_read_mem;
    desc.write_mem = recording_write_mem;
    return &desc;
}
