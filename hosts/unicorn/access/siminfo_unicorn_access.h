/*
 * siminfo_unicorn_access.h - the siminfo region's accesses in a Unicorn
 * engine, served the one way every Unicorn host in this project serves
 * them.
 *
 * A host maps the region with Unicorn's uc_mmio_map, giving it
 * siminfo_mmio_read and siminfo_mmio_write and a context of this file's
 * (siminfo_mmio_context_new) as the user data of both. A target load then
 * reaches the module's read_mem, and a store its write_mem, with nothing
 * of the host's own on the way. The C++ adapter (hosts/unicorn) registers
 * these callbacks; the Python package's native path is this same object
 * file, built as siminfo_unicorn_mmio.so, whose callbacks the package maps
 * through the Python binding's own uc_mmio_map.
 *
 * Plain C99, with no library but the C runtime: it never links or loads
 * Unicorn. The callbacks have Unicorn's C types (uc_cb_mmio_read_t and
 * uc_cb_mmio_write_t), the engine, uc_engine, being Unicorn's struct
 * uc_struct, which they never look into. Besides them, the rules that
 * decide whether a region can be mapped, as arithmetic.
 */
#ifndef SIMINFO_UNICORN_ACCESS_H
#define SIMINFO_UNICORN_ACCESS_H

#include "vorn_ext.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Unicorn's engine (uc_engine), of which only pointers are handled here. */
struct uc_struct;

#if defined(_WIN32)
#define SIMINFO_MMIO_API __declspec(dllexport)
#else
#define SIMINFO_MMIO_API __attribute__((visibility("default")))
#endif

/* One mapping's context. The host sets the first five members after
 * siminfo_mmio_context_new and leaves the rest to this file:
 *
 * - read_mem, write_mem: the module's callbacks, from its descriptor;
 * - size: the mapping's size; an access past it reads 0 and reaches no one;
 * - reverse: 1 when the CPU's byte-order row sets reverse_bytes (the module
 *   then hands reads over reversed; stores are put in memory order here);
 * - after_access, owner: called with owner after each access that reached
 *   the module, or null (the C++ adapter stops the engine there when a
 *   trace sink threw).
 *
 * in_engine is 1 while an access runs (the Python package reads it). While
 * probing is set, a load reaches no module: it sets probed and reads 0,
 * which tells the host that the engine still routes that page to this
 * context, not to memory the program mapped there after unmapping it. */
typedef struct siminfo_mmio_context {
    vorn_ext_read_mem_fn read_mem;
    vorn_ext_write_mem_fn write_mem;
    uint64_t size;
    int32_t reverse;
    int32_t in_engine;
    int32_t probing;
    int32_t probed;
    void (*after_access)(void *owner);
    void *owner;
} siminfo_mmio_context;

/* The context's size, which a host that declares it itself (the Python
 * package, with ctypes) checks against its declaration. */
SIMINFO_MMIO_API size_t siminfo_mmio_context_size(void);

/* A context, zeroed, in memory that only siminfo_mmio_context_free gives
 * back (not in a host interpreter's, which it may free as it exits while
 * an engine still runs). Null when there is no memory. */
SIMINFO_MMIO_API siminfo_mmio_context *siminfo_mmio_context_new(void);
SIMINFO_MMIO_API void siminfo_mmio_context_free(siminfo_mmio_context *context);

/* Unicorn's MMIO callbacks, `user` a context. Unicorn takes a load's value
 * as a number whose least significant byte is the first of what read_mem
 * returns; a store's value is taken least significant byte first, reversed
 * when the context's `reverse` is set, the same rule. */
SIMINFO_MMIO_API uint64_t siminfo_mmio_read(struct uc_struct *engine, uint64_t offset,
                                            unsigned size, void *user);
SIMINFO_MMIO_API void siminfo_mmio_write(struct uc_struct *engine, uint64_t offset, unsigned size,
                                         uint64_t value, void *user);

/* For a mapping the host could not take away (the engine is gone, or may
 * still call it): the context no longer leads into the module, which may
 * then be unloaded. Loads read zeros, stores do nothing. */
SIMINFO_MMIO_API void siminfo_mmio_detach(siminfo_mmio_context *context);

/* --- Whether a region can be mapped ------------------------------------ */

/* 1 when a region of `size` bytes at `base` lies on whole pages of
 * `page_size` bytes: Unicorn maps nothing else. */
SIMINFO_MMIO_API int siminfo_mmio_on_pages(uint64_t base, uint64_t size, uint64_t page_size);

/* How far an s390x CPU's addresses reach, from its PSW mask: 2^24 with
 * neither of the mask's EA and BA bits (the mode a fresh Unicorn 2 engine
 * starts in), 2^31 with BA alone, and 0, for no wrap, with both. */
SIMINFO_MMIO_API uint64_t siminfo_mmio_s390x_reach(uint64_t psw_mask);

/* 1 when the region lies wholly below `reach` (0: everything is reached). */
SIMINFO_MMIO_API int siminfo_mmio_within_reach(uint64_t base, uint64_t size, uint64_t reach);

#ifdef __cplusplus
}
#endif

#endif /* SIMINFO_UNICORN_ACCESS_H */
