/*
 * siminfo_unicorn_access.c - the region's accesses in a Unicorn engine
 * (siminfo_unicorn_access.h).
 */
#include "siminfo_unicorn_access.h"

#include <stdlib.h>

/* Carries a guest's loads and stores to a pair of callbacks held in a context, which arrives with
   each access as `user` and is the only state kept. A load turns the callback's bytes into a
   number and a store turns a number into bytes. Detaching swaps the callbacks for stubs, so an
   engine can go on using the context until it is freed. The page and reach checks are pure
   arithmetic and need no context. */
SIMINFO_MMIO_API size_t siminfo_mmio_context_size(void) {
    return sizeof(siminfo_mmio_context);
}

/* Zeroed means size 0, so an access of one or more bytes is turned away before it could call a
   null callback. */
SIMINFO_MMIO_API siminfo_mmio_context *siminfo_mmio_context_new(void) {
    return (siminfo_mmio_context *)calloc(1, sizeof(siminfo_mmio_context));
}

SIMINFO_MMIO_API void siminfo_mmio_context_free(siminfo_mmio_context *context) {
    free(context);
}

SIMINFO_MMIO_API uint64_t siminfo_mmio_read(struct uc_struct *engine, uint64_t offset,
                                            unsigned size, void *user) {
    siminfo_mmio_context *context = (siminfo_mmio_context *)user;
    uint8_t bytes[8] = {0};
    uint64_t value = 0;
    unsigned i = size;
    (void)engine;
    /* Tested before the bounds, so a probe is answered even on a detached context, whose size is
       0. */
    if (context->probing) {
        context->probed = 1;
        return 0;
    }
    /* Unicorn keeps accesses inside the mapping and no wider than 8 bytes. */
    if (size > sizeof bytes || offset > context->size || size > context->size - offset) {
        return 0;
    }
    context->in_engine = 1;
    context->read_mem((uint32_t)offset, bytes, size);
    context->in_engine = 0;
    if (context->after_access != NULL) {
        context->after_access(context->owner);
    }
    /* Runs from the last byte down: 78 56 34 12 becomes 0x12345678. */
    while (i-- > 0) {
        value = value << 8 | bytes[i];
    }
    return value;
}

SIMINFO_MMIO_API void siminfo_mmio_write(struct uc_struct *engine, uint64_t offset, unsigned size,
                                         uint64_t value, void *user) {
    siminfo_mmio_context *context = (siminfo_mmio_context *)user;
    uint8_t bytes[8] = {0};
    unsigned i = 0;
    (void)engine;
    /* Subtracting, once offset is known to be in range, cannot wrap as offset + size could. With a
       size of 0x1000, 4 bytes at 0xFFE fail, since 4 > 2. */
    if (size > sizeof bytes || offset > context->size || size > context->size - offset) {
        return;
    }
    for (; i < size; ++i) {
        /* 0x12345678 is stored as 78 56 34 12, or as 12 34 56 78 with reverse set. */
        bytes[context->reverse ? size - 1 - i : i] = (uint8_t)(value >> (8 * i));
    }
    context->in_engine = 1;
    context->write_mem((uint32_t)offset, bytes, size);
    context->in_engine = 0;
    if (context->after_access != NULL) {
        context->after_access(context->owner);
    }
}

/* siminfo_mmio_read hands over a buffer of zeros, which stays so: a load
 * reads 0. The buffer stays non-const to match the read callback's type. */
/* NOLINTNEXTLINE(readability-non-const-parameter) */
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

SIMINFO_MMIO_API void siminfo_mmio_detach(siminfo_mmio_context *context) {
    context->read_mem = stub_read;
    context->write_mem = stub_write;
    /* Refuses every access that has bytes; the stubs cover one of zero length. */
    context->size = 0;
    context->after_access = NULL;
    context->owner = NULL;
}

SIMINFO_MMIO_API int siminfo_mmio_on_pages(uint64_t base, uint64_t size, uint64_t page_size) {
    /* The zero test comes first because % by zero is undefined. */
    return page_size != 0 && base % page_size == 0 && size % page_size == 0;
}

SIMINFO_MMIO_API uint64_t siminfo_mmio_s390x_reach(uint64_t psw_mask) {
    const uint64_t extended = (uint64_t)1 << 32; /* EA */
    const uint64_t basic = (uint64_t)1 << 31;    /* BA */
    /* EA without BA falls through to 2^24. */
    if ((psw_mask & extended) != 0 && (psw_mask & basic) != 0) {
        return 0;
    }
    return (psw_mask & basic) != 0 ? basic : (uint64_t)1 << 24;
}

SIMINFO_MMIO_API int siminfo_mmio_within_reach(uint64_t base, uint64_t size, uint64_t reach) {
    /* A region may end exactly at reach: 0x1000 bytes at 0x7FFFF000 fit below 2^31. */
    return reach == 0 || (base < reach && size <= reach - base);
}
