/*
 * siminfo_unicorn_mmio.c - the native access path of siminfo.unicorn, the
 * Python package's Unicorn host.
 *
 * The package maps the region with Unicorn's uc_mmio_map (taken from the
 * Python binding's own library object), giving it the two callbacks below
 * and a context of its own (struct siminfo_mmio_context, which the package
 * declares with ctypes and owns). A target load or store then reaches the
 * module's read_mem or write_mem without Python, and without the GIL, which
 * ctypes gives up while emu_start runs; only a trace line, which the module
 * sends to the package's Python message function, takes it.
 *
 * Nothing here links or loads Unicorn: the callbacks have Unicorn's C
 * types, declared here with the engine as an opaque pointer.
 */
#include "vorn_ext.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#if defined(_WIN32)
#define SIMINFO_MMIO_EXPORT __declspec(dllexport)
#else
#define SIMINFO_MMIO_EXPORT __attribute__((visibility("default")))
#endif

/* The package's context of one mapping. in_engine is 1 while an access
 * runs, so that an error that a trace line raises there stops the engine
 * (the package reads it). While probing is set, a load reaches no module:
 * it sets probed and reads 0, which tells the package that the engine
 * still routes that page to this context (and not to memory the program
 * mapped there after unmapping the region). */
struct siminfo_mmio_context {
    vorn_ext_read_mem_fn read_mem;
    vorn_ext_write_mem_fn write_mem;
    uint64_t size;     /* the mapping's size: accesses past it read 0 */
    int32_t reverse;   /* the CPU's byte-order row sets reverse_bytes */
    int32_t in_engine; /* an access is running */
    int32_t probing;   /* the package asks whether a page is still routed here */
    int32_t probed;    /* a load came while probing */
};

/* Its size, which the package checks against its own declaration. */
SIMINFO_MMIO_EXPORT size_t siminfo_mmio_context_size(void) {
    return sizeof(struct siminfo_mmio_context);
}

/* A context, zeroed, in memory that only siminfo_mmio_context_free gives
 * back: not in Python's, which the interpreter frees as it exits, while an
 * engine in a daemon thread may still call the callbacks with it. Null
 * when there is no memory. */
SIMINFO_MMIO_EXPORT struct siminfo_mmio_context *siminfo_mmio_context_new(void) {
    return (struct siminfo_mmio_context *)calloc(1, sizeof(struct siminfo_mmio_context));
}

SIMINFO_MMIO_EXPORT void siminfo_mmio_context_free(struct siminfo_mmio_context *context) {
    free(context);
}

/* Unicorn takes a load's value as a number whose least significant byte is
 * the first of what read_mem returns (read_mem puts them in the order the
 * module's reverse_bytes flag asks for). */
SIMINFO_MMIO_EXPORT uint64_t siminfo_mmio_read(void *engine, uint64_t offset, unsigned size,
                                               void *user) {
    struct siminfo_mmio_context *context = (struct siminfo_mmio_context *)user;
    uint8_t bytes[8] = {0};
    uint64_t value = 0;
    unsigned i = size;
    (void)engine;
    /* Unicorn keeps accesses inside the mapping and no wider than 8 bytes. */
    if (context->probing) {
        context->probed = 1;
        return 0;
    }
    if (size > sizeof bytes || offset > context->size || size > context->size - offset) {
        return 0;
    }
    context->in_engine = 1;
    context->read_mem((uint32_t)offset, bytes, size);
    context->in_engine = 0;
    while (i-- > 0) {
        value = value << 8 | bytes[i];
    }
    return value;
}

/* The store's bytes in memory order: the value least significant byte
 * first, reversed when the CPU's row sets reverse_bytes. */
SIMINFO_MMIO_EXPORT void siminfo_mmio_write(void *engine, uint64_t offset, unsigned size,
                                            uint64_t value, void *user) {
    struct siminfo_mmio_context *context = (struct siminfo_mmio_context *)user;
    uint8_t bytes[8] = {0};
    unsigned i = 0;
    (void)engine;
    if (size > sizeof bytes || offset > context->size || size > context->size - offset) {
        return;
    }
    for (; i < size; ++i) {
        bytes[context->reverse ? size - 1 - i : i] = (uint8_t)(value >> (8 * i));
    }
    context->in_engine = 1;
    context->write_mem((uint32_t)offset, bytes, size);
    context->in_engine = 0;
}

/* siminfo_mmio_read hands over a buffer of zeros, which stays so: a load
 * reads 0. */
static void VORN_EXT_CALL stub_read(uint32_t offset, uint8_t *buffer, uint32_t size) {
    (void)offset;
    (void)buffer;
    (void)size;
}

static void VORN_EXT_CALL stub_write(uint32_t offset, const uint8_t *data, uint32_t size) {
    (void)offset;
    (void)data;
    (void)size;
}

/* For a mapping the package could not take away (the user unmapped it, or
 * the engine is gone): the context no longer leads into the module, which
 * may then be unloaded. Loads read zeros, stores do nothing. */
SIMINFO_MMIO_EXPORT void siminfo_mmio_detach(void *user) {
    struct siminfo_mmio_context *context = (struct siminfo_mmio_context *)user;
    context->read_mem = stub_read;
    context->write_mem = stub_write;
    context->size = 0;
}
