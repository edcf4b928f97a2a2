/*
 * A host written in C99 (built with -std=c99 -pedantic-errors): the public
 * header compiles as plain C, and a C host can bind the module through it
 * and read the region. Run with the module's path as its one argument.
 */
#include "vorn_ext.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Counts failed checks; main stops on it before calling into the module and turns it into the exit
   status at the end. */
static int failures = 0;

/* A failed check is counted and the run goes on, so code that can't continue needs its own test
   afterwards. The condition is evaluated just once, which lets calls such as create stand inside
   it. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Holds the latest message alone, cut to 255 characters, so each trace must be compared before the
   next call replaces it. */
static char last_message[256];
static uint32_t last_message_handle;
static int32_t last_message_level;
static uint64_t mapped_base;
static uint64_t mapped_size;
static int map_calls;

static int VORN_EXT_CALL record_message(uint32_t handle, int32_t level, const char *format,
                                        va_list args) {
    last_message_handle = handle;
    last_message_level = level;
    /* Formatted at once, since args is valid only during the call. */
    vsnprintf(last_message, sizeof last_message, format, args);
    return 0;
}

static int VORN_EXT_CALL record_map(uint32_t handle, uint64_t base, uint64_t size, uint32_t flags,
                                    uint32_t reserved) {
    (void)handle;
    CHECK(flags == 0 && reserved == 0);
    mapped_base = base;
    mapped_size = size;
    ++map_calls;
    return 0;
}

/* The members come in the order that the 32-bit layout fixes. */
static void check_member_order(void) {
    /* Order is compared rather than exact offsets, because these vary with pointer size. */
    CHECK(offsetof(vorn_ext_desc, host) == 0);
    CHECK(offsetof(vorn_ext_desc, host_handle) > offsetof(vorn_ext_desc, host));
    CHECK(offsetof(vorn_ext_desc, reserved) > offsetof(vorn_ext_desc, host_handle));
    CHECK(offsetof(vorn_ext_desc, create) > offsetof(vorn_ext_desc, reserved));
    CHECK(offsetof(vorn_ext_desc, destroy) > offsetof(vorn_ext_desc, create));
    CHECK(offsetof(vorn_ext_desc, setup) > offsetof(vorn_ext_desc, destroy));
    CHECK(offsetof(vorn_ext_desc, reset) > offsetof(vorn_ext_desc, setup));
    CHECK(offsetof(vorn_ext_desc, read_mem) > offsetof(vorn_ext_desc, reset));
    CHECK(offsetof(vorn_ext_desc, write_mem) > offsetof(vorn_ext_desc, read_mem));
    CHECK(offsetof(vorn_ext_host, message) > offsetof(vorn_ext_host, reverse_bytes));
    CHECK(offsetof(vorn_ext_host, map_region) > offsetof(vorn_ext_host, message));
    CHECK(sizeof(vorn_ext_bool) == 1);
    /* With 4-byte pointers the offsets are exact: 36 bytes is nine 4-byte members, host to
       write_mem. */
    if (sizeof(void *) == 4) {
        CHECK(sizeof(vorn_ext_desc) == 36);
        CHECK(offsetof(vorn_ext_host, reverse_bytes) == 4);
        CHECK(offsetof(vorn_ext_host, message) == 8);
        CHECK(offsetof(vorn_ext_host, map_region) == 24);
    }
}

static void *find_export(void *module, const char *name) {
#if defined(_WIN32)
    FARPROC proc = GetProcAddress((HMODULE)module, name);
    void *symbol = NULL;
    /* ISO C has no conversion from a function pointer to void *, so the bytes are copied instead
       of cast. */
    memcpy(&symbol, &proc, sizeof symbol);
    return symbol;
#else
    return dlsym(module, name);
#endif
}

int main(int argc, char **argv) {
    void *module;
    void *symbol;
    vorn_ext_get_version_fn get_version;
    vorn_ext_init_fn init;
    vorn_ext_host host;
    vorn_ext_desc *desc;
    uint8_t bytes[4];

    check_member_order();
    if (argc != 2) {
        fprintf(stderr, "usage: %s <path of vorn_ext_siminfo.so>\n", argv[0]);
        return 2;
    }
#if defined(_WIN32)
    module = (void *)LoadLibraryA(argv[1]);
#else
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
#endif
    if (module == NULL) {
        fprintf(stderr, "cannot load the module '%s'\n", argv[1]);
        return 1;
    }
    symbol = find_export(module, "vorn_ext_get_version");
    /* Equal sizes are what make the byte copy below valid. */
    CHECK(symbol != NULL && sizeof get_version == sizeof symbol);
    memcpy(&get_version, &symbol, sizeof get_version);
    symbol = find_export(module, "vorn_ext_init");
    CHECK(symbol != NULL);
    memcpy(&init, &symbol, sizeof init);
    /* Covers a missing export, whose pointer is null by now, and a layout mismatch: either way
       nothing may be called. */
    if (failures != 0) {
        return 1;
    }

    CHECK(get_version() == VORN_EXT_INTERFACE_VERSION);
    memset(&host, 0, sizeof host);
    host.message = record_message;
    host.map_region = record_map;
    /* The descriptor keeps the address of host, so host has to outlive its use. */
    desc = init(&host, 99u);
    CHECK(desc != NULL && desc->host == &host && desc->host_handle == 99u);
    if (desc == NULL) {
        return 1;
    }
    /* The first entry, "_EXTARGS=size=0x20,debug", is 24 characters and a NUL, which fits in 32
       bytes. The debug word turns on the traces compared below. */
    CHECK(desc->create("size=0x20,debug") == 1);
    CHECK(desc->setup() != 0);
    CHECK(map_calls == 1 && mapped_base == 0xF0000000u && mapped_size == 0x20u);
    CHECK(strcmp(last_message, "vorn_ext_setup called\n") == 0);
    CHECK(last_message_handle == 99u && last_message_level == VORN_EXT_MESSAGE_LEVEL);

    /* Set after init and setup: read_mem looks at the flag through the bound record on the call
       itself, so the word "_EXT" now arrives as "TXE_". */
    host.reverse_bytes = 1;
    desc->read_mem(0, bytes, 4);
    CHECK(memcmp(bytes, "TXE_", 4) == 0);
    CHECK(strcmp(last_message, "vorn_ext_read_mem(offset=0x0,size=0x4) called\n") == 0);
    desc->destroy();
    CHECK(strcmp(last_message, "vorn_ext_destroy called\n") == 0);
    return failures == 0 ? 0 : 1;
}
