/*
 * vorn_ext.h - the extension interface of siminfo.
 *
 * siminfo is an extension module for an instruction-set simulator. It places a
 * read-only region into the simulated target's address space (by default
 * 0x4000 bytes at 0xF0000000) that holds NUL-terminated NAME=value strings:
 * the extension's argument text (_EXTARGS), the simulator's process id
 * (_SIMPID) and the simulator's environment, then an empty string.
 *
 * HOW A HOST BINDS IT
 *
 *   1. Load the module ("vorn_ext_siminfo.so") and look up the two exported
 *      names, "vorn_ext_get_version" and "vorn_ext_init". Nothing else is
 *      exported.
 *   2. Call vorn_ext_get_version(); go on only if it returns
 *      VORN_EXT_INTERFACE_VERSION (1).
 *   3. Call vorn_ext_init(&services, handle) with a vorn_ext_host record that
 *      the host owns and keeps valid (at the same address) for as long as the
 *      extension is bound. The result is the module's one descriptor.
 *   4. desc->create(args), then desc->setup(): setup calls the host's
 *      map_region once with the region's base and size.
 *   5. Route every target read inside [base, base + size) to desc->read_mem
 *      and every such write to desc->write_mem, with the offset from base.
 *      desc->reset() on a target reset.
 *   6. desc->destroy() at the end.
 *
 * All calls must come one at a time from one thread; the module has no locks.
 * There is one instance per loaded module: its state lives from load to
 * unload, and a second vorn_ext_init rebinds the same descriptor.
 *
 * Layout: on a build with 4-byte pointers every member of both records below
 * is one 32-bit word at the offset given in its comment, and this header
 * checks that at compile time. With 8-byte pointers the members keep the same
 * order with natural alignment.
 *
 * This header is plain C99 and compiles as C++ too.
 */
#ifndef VORN_EXT_H
#define VORN_EXT_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every function in this interface (cdecl on 32-bit
 * Windows, the platform default elsewhere). */
#if defined(_WIN32) && !defined(_WIN64)
#define VORN_EXT_CALL __cdecl
#else
#define VORN_EXT_CALL
#endif

/* Marks the two exported entry points. Hosts see it as an import
 * declaration (or nothing); the module defines VORN_EXT_BUILDING_MODULE. */
#if defined(_WIN32)
#if defined(VORN_EXT_BUILDING_MODULE)
#define VORN_EXT_EXPORT __declspec(dllexport)
#else
#define VORN_EXT_EXPORT
#endif
#elif defined(__GNUC__)
#define VORN_EXT_EXPORT __attribute__((visibility("default")))
#else
#define VORN_EXT_EXPORT
#endif

/* The interface version that vorn_ext_get_version() returns. */
#define VORN_EXT_INTERFACE_VERSION 1

/* The level that the extension passes to the host's message function. */
#define VORN_EXT_MESSAGE_LEVEL 100

/* One-byte boolean: 0 is false, anything else true. Hosts read this one
 * byte of setup's and reset's results only. */
typedef uint8_t vorn_ext_bool;

/* ---------------------------------------------------------------------------
 * Host services: what the host offers the extension.
 * ------------------------------------------------------------------------ */

/* Shows or records one trace line. `handle` is the host_handle given to
 * vorn_ext_init, `level` is VORN_EXT_MESSAGE_LEVEL, `format` and `args` are a
 * printf-style format and its arguments; the text ends in its own newline.
 * Both live only during the call: a host that keeps the text formats it (and
 * va_copy()s `args` first if it reads them more than once). Called only while
 * debug output is on. The result is ignored. */
typedef int(VORN_EXT_CALL *vorn_ext_message_fn)(uint32_t handle, int32_t level, const char *format,
                                                va_list args);

/* Maps the region: from now on, route target reads and writes inside
 * [base, base + size) to the descriptor's read_mem and write_mem. `flags` and
 * `reserved` are always 0. Called once per call of setup. The result is
 * ignored. */
typedef int(VORN_EXT_CALL *vorn_ext_map_region_fn)(uint32_t handle, uint64_t base, uint64_t size,
                                                   uint32_t flags, uint32_t reserved);

/* The host services record. The host owns it and keeps it valid while the
 * extension is bound; the extension keeps only the pointer. The extension
 * reads reverse_bytes, message and map_region and nothing else; it never
 * writes to the record. The host_private members are the host's own. */
typedef struct vorn_ext_host {
    void *host_private0;               /* offset  0: the host's own          */
    uint8_t reverse_bytes;             /* offset  4: nonzero: hand the bytes
                                        *   of every read over in reverse
                                        *   order (a big-endian target). Read
                                        *   afresh at every read.             */
    uint8_t host_private1[3];          /* offset  5: the host's own          */
    vorn_ext_message_fn message;       /* offset  8: trace sink (debug on)   */
    void *host_private2[3];            /* offset 12: the host's own          */
    vorn_ext_map_region_fn map_region; /* offset 24: called by setup         */
} vorn_ext_host;

/* ---------------------------------------------------------------------------
 * The descriptor: what the extension offers the host.
 * ------------------------------------------------------------------------ */

/* Configures the instance from the argument string (comma-separated options
 * base=N, size=N, log=FILE and debug; `args` may be NULL for none) and builds
 * the region's contents. The extension copies `args`; the host may free it
 * afterwards. Returns 1 when the region was built, 0 when memory for it could
 * not be allocated. May be called again: each call starts from the default
 * base and size and replaces the earlier contents. */
typedef int32_t(VORN_EXT_CALL *vorn_ext_create_fn)(const char *args);

/* Ends the instance: traces, then closes the log file if one is open. */
typedef void(VORN_EXT_CALL *vorn_ext_destroy_fn)(void);

/* Asks the host to map the region (map_region) at the base and size that
 * create settled. With no services record bound it maps nothing. Returns
 * true. */
typedef vorn_ext_bool(VORN_EXT_CALL *vorn_ext_setup_fn)(void);

/* A target reset: traces and returns true; the region does not change. */
typedef vorn_ext_bool(VORN_EXT_CALL *vorn_ext_reset_fn)(void);

/* A target read of `size` bytes at `offset` from the region's base: fills
 * all `size` bytes of `buffer`, in reverse order when the host's
 * reverse_bytes is set. Bytes outside the region's contents read as 0. */
typedef void(VORN_EXT_CALL *vorn_ext_read_mem_fn)(uint32_t offset, uint8_t *buffer, uint32_t size);

/* A target write of `size` bytes at `offset`: traced and discarded; `data`
 * is not read. */
typedef void(VORN_EXT_CALL *vorn_ext_write_mem_fn)(uint32_t offset, const uint8_t *data,
                                                   uint32_t size);

/* The descriptor. The module owns it (static storage, valid until the module
 * is unloaded); the host reads it and must not write to it. */
typedef struct vorn_ext_desc {
    vorn_ext_host *host;             /* offset  0: services record bound     */
    uint32_t host_handle;            /* offset  4: passed to every host call */
    uint32_t reserved;               /* offset  8: always 0                  */
    vorn_ext_create_fn create;       /* offset 12 */
    vorn_ext_destroy_fn destroy;     /* offset 16 */
    vorn_ext_setup_fn setup;         /* offset 20 */
    vorn_ext_reset_fn reset;         /* offset 24 */
    vorn_ext_read_mem_fn read_mem;   /* offset 28 */
    vorn_ext_write_mem_fn write_mem; /* offset 32 */
} vorn_ext_desc;

/* ---------------------------------------------------------------------------
 * The two exports.
 * ------------------------------------------------------------------------ */

/* Returns the interface version, VORN_EXT_INTERFACE_VERSION. Touches no
 * state; may be called at any time. */
VORN_EXT_EXPORT int32_t VORN_EXT_CALL vorn_ext_get_version(void);

/* Binds the extension to `host` (may be NULL: then trace lines that would go
 * to the host go to standard output, and setup maps nothing) and
 * `host_handle`, and returns the descriptor with its six callbacks filled
 * in. Calling it again rebinds and returns the same pointer. Must not be
 * called while another call into the module is running. */
VORN_EXT_EXPORT vorn_ext_desc *VORN_EXT_CALL vorn_ext_init(vorn_ext_host *host,
                                                           uint32_t host_handle);

/* Pointer types for looking the exports up by name. */
typedef int32_t(VORN_EXT_CALL *vorn_ext_get_version_fn)(void);
typedef vorn_ext_desc *(VORN_EXT_CALL *vorn_ext_init_fn)(vorn_ext_host *host, uint32_t host_handle);

/* ---------------------------------------------------------------------------
 * The 32-bit layout, checked.
 * ------------------------------------------------------------------------ */
#if UINTPTR_MAX == 0xFFFFFFFFu
#if defined(__cplusplus)
#define VORN_EXT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VORN_EXT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else /* C99: a negative array size stops the build */
#define VORN_EXT_CONCAT_(a, b) a##b
#define VORN_EXT_CONCAT(a, b) VORN_EXT_CONCAT_(a, b)
#define VORN_EXT_STATIC_ASSERT(cond, msg) \
    typedef char VORN_EXT_CONCAT(vorn_ext_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif
#include <stddef.h>
VORN_EXT_STATIC_ASSERT(sizeof(vorn_ext_desc) == 36, "descriptor is nine 32-bit words");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, host_handle) == 4, "host_handle at 4");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, reserved) == 8, "reserved at 8");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, create) == 12, "create at 12");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, destroy) == 16, "destroy at 16");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, setup) == 20, "setup at 20");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, reset) == 24, "reset at 24");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, read_mem) == 28, "read_mem at 28");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, write_mem) == 32, "write_mem at 32");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_host, reverse_bytes) == 4, "reverse_bytes at 4");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_host, message) == 8, "message at 8");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_host, map_region) == 24, "map_region at 24");
VORN_EXT_STATIC_ASSERT(sizeof(vorn_ext_host) == 28, "services record is seven words");
#undef VORN_EXT_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORN_EXT_H */
