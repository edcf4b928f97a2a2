/*
 * bare_mmio.c - the Python benchmark's baseline: the barest Unicorn MMIO
 * read callback in C, which returns a load's bytes from a buffer of the
 * region's size (the value least significant byte first, as Unicorn takes
 * it). python_paths.py maps it with the binding's uc_mmio_map, as the
 * package maps its native path.
 */
#include <stdint.h>

static uint8_t bytes[0x4000];

__attribute__((visibility("default"))) uint64_t bare_mmio_read(void *engine, uint64_t offset,
                                                               unsigned size, void *user) {
    uint64_t value = 0;
    unsigned i = size;
    (void)engine;
    (void)user;
    if (size > 8 || offset > sizeof bytes - size) {
        return 0;
    }
    while (i-- > 0) {
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

__attribute__((visibility("default"))) void bare_mmio_write(void *engine, uint64_t offset,
                                                            unsigned size, uint64_t value,
                                                            void *user) {
    (void)engine;
    (void)offset;
    (void)size;
    (void)value;
    (void)user;
}
