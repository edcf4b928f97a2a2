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
 * WHAT ELSE THE ORDER ALLOWS
 *
 *   - setup before any create maps the default region, 0x4000 bytes at
 *     0xF0000000. Nothing has been placed in it yet: every read gives zeros.
 *   - create may be called again at any time, after destroy too. Each call
 *     builds the region afresh from the defaults and its own options (a new
 *     log=FILE opens a new log file); call setup again to map the region it
 *     settled. destroy only traces and closes the log file: the region stays
 *     readable and the descriptor stays bound until the module is unloaded.
 *   - create(NULL) applies no options and keeps the argument text of the
 *     last create that was given one: base and size go back to their
 *     defaults, the log file and debug output stay as they are, and _EXTARGS
 *     shows that earlier text again. To have no _EXTARGS entry, pass ""
 *     instead; that replaces the kept text.
 *   - Debug output is never switched off. Once an argument string has
 *     turned it on, every later trace line goes to the host's message
 *     function (to standard output when no record is bound) until the module
 *     is unloaded, whatever later create calls (NULL included) or destroy do.
 *     A host that wants quiet again drops the lines in its message function,
 *     or sets the record's message member to NULL: it is read at every line.
 *
 * WHAT MAY RUN AT ONCE
 *
 * read_mem, write_mem and reset may be called from several threads at once
 * (a multi-core host), with tracing off, with a log file open or with debug
 * output on, as long as none of vorn_ext_init, create, setup or destroy runs
 * at the same time: those change the module's state and must each run
 * alone. vorn_ext_get_version may be called at any time. Concurrent calls
 * take no lock in the module: with tracing off they only read its state.
 * Each trace line reaches the log file whole (the C library's stream locks
 * every write), and the host's message function is then called from those
 * threads at once, so it must be safe to call that way. The host changes
 * its services record (reverse_bytes, message) only while no call runs.
 *
 * There is one instance per loaded module: its state lives from load to
 * unload, and a second vorn_ext_init rebinds the same descriptor.
 *
 * LAYOUT
 *
 * Host and module must be built for the same platform. For each pointer
 * size the two records have one fixed layout, and this header checks it at
 * compile time (byte offsets):
 *
 *                      4-byte pointers       8-byte pointers
 *                      (32-bit x86 Linux,    (64-bit Linux and other LP64
 *                      32-bit Windows)       systems, 64-bit Windows)
 *     vorn_ext_host    28 bytes              56 bytes
 *       reverse_bytes   4                     8
 *       message         8                    16
 *       map_region     24                    48
 *     vorn_ext_desc    36 bytes              64 bytes
 *       host            0                     0
 *       host_handle     4                     8
 *       reserved        8                    12
 *       create         12                    16
 *       destroy        16                    24
 *       setup          20                    32
 *       reset          24                    40
 *       read_mem       28                    48
 *       write_mem      32                    56
 *
 * With 4-byte pointers every member is one 32-bit word. With 8-byte pointers
 * the members keep that order, each at its natural alignment: pointers take
 * 8 bytes on multiples of 8, and host_handle and reserved share one 8-byte
 * slot. No member is a `long`, so 64-bit Windows, where long has 32 bits,
 * lays the records out exactly as 64-bit Linux does.
 *
 * This header is plain C99 and compiles as C++ too.
 */
#ifndef VORN_EXT_H
#define VORN_EXT_H

#include <stdarg.h>
#include <stddef.h>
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

/* Where the region lies when the argument string does not move it: the
 * options base= and size= replace these. */
#define VORN_EXT_DEFAULT_BASE 0xF0000000u
#define VORN_EXT_DEFAULT_SIZE 0x4000u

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
 * debug output is on; a NULL member drops the lines. The result is ignored.
 *
 * A host that cannot take a va_list apart itself (one written in a language
 * without C's variable arguments) still gets the formatted line, in one of
 * two ways:
 *   - Pass `format` and `args` unchanged to the C library's vsnprintf, once,
 *     into a buffer of at least 62 bytes: the longest line the module sends,
 *     "vorn_ext_write_mem(offset=0xffffffff,size=0xffffffff) called\n", has
 *     61 bytes. To such a host `args` is one opaque pointer-sized value: on
 *     32-bit x86 and on 64-bit Windows va_list is a pointer, and on x86-64
 *     Linux it is an array, which a call passes as a pointer.
 *   - Set `message` to NULL and add log=FILE to the argument string: the
 *     module then formats every line into FILE itself. The file is complete
 *     once destroy, a later log= or the unloading of the module closed it. */
typedef int(VORN_EXT_CALL *vorn_ext_message_fn)(uint32_t handle, int32_t level, const char *format,
                                                va_list args);

/* Maps the region: from now on, route target reads and writes inside
 * [base, base + size) to the descriptor's read_mem and write_mem. `flags` and
 * `reserved` are always 0. Called once per call of setup. The result is
 * ignored. */
typedef int(VORN_EXT_CALL *vorn_ext_map_region_fn)(uint32_t handle, uint64_t base, uint64_t size,
                                                   uint32_t flags, uint32_t reserved);

/* The host services record. It is the host's: the module stores nothing but
 * its address, taken at vorn_ext_init, and reads through that address during
 * later calls. So the record must stay at that address, intact, until the
 * host binds another one or unloads the module. Of its members the module
 * reads reverse_bytes, message and map_region, nothing else, and it writes
 * none of them; the host_private members are the host's to use. Byte
 * offsets with 4-byte / 8-byte pointers: */
typedef struct vorn_ext_host {
    void *host_private0;               /*  0 /  0: the host's own             */
    uint8_t reverse_bytes;             /*  4 /  8: nonzero: hand the bytes of
                                        *   every read over in reverse order,
                                        *   last first. Whether a host wants
                                        *   that depends on how it makes a
                                        *   load's value from the buffer, not
                                        *   on the target's byte order alone.
                                        *   Read afresh at every read.         */
    uint8_t host_private1[3];          /*  5 /  9: the host's own             */
    vorn_ext_message_fn message;       /*  8 / 16: trace sink (debug on)      */
    void *host_private2[3];            /* 12 / 24: the host's own             */
    vorn_ext_map_region_fn map_region; /* 24 / 48: called by setup            */
} vorn_ext_host;

/* ---------------------------------------------------------------------------
 * The descriptor: what the extension offers the host.
 * ------------------------------------------------------------------------ */

/* Configures the instance from the argument string (comma-separated options
 * base=N, size=N, log=FILE and debug) and builds the region's contents. The
 * extension copies `args`; the host may free it afterwards. NULL applies no
 * options but keeps the earlier argument text for _EXTARGS; "" applies none
 * and keeps none. Returns 1 when the region was built, 0 when memory for it
 * could not be allocated. May be called again, after destroy too: each call
 * starts from the default base and size and replaces the earlier contents. */
typedef int32_t(VORN_EXT_CALL *vorn_ext_create_fn)(const char *args);

/* Ends a run: traces, then closes the log file if one is open. Nothing else
 * changes: the region stays readable, debug output stays as it was, and
 * create may be called again. */
typedef void(VORN_EXT_CALL *vorn_ext_destroy_fn)(void);

/* Asks the host to map the region (map_region) at the base and size that
 * the last create settled; before any create, the default 0x4000 bytes at
 * 0xF0000000, which read as zeros. With no services record bound, or a NULL
 * map_region, it maps nothing. Returns true. */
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
 * is unloaded); the host reads it and must not write to it. Byte offsets with
 * 4-byte / 8-byte pointers: */
typedef struct vorn_ext_desc {
    vorn_ext_host *host;             /*  0 /  0: services record bound      */
    uint32_t host_handle;            /*  4 /  8: passed to every host call  */
    uint32_t reserved;               /*  8 / 12: always 0                   */
    vorn_ext_create_fn create;       /* 12 / 16 */
    vorn_ext_destroy_fn destroy;     /* 16 / 24 */
    vorn_ext_setup_fn setup;         /* 20 / 32 */
    vorn_ext_reset_fn reset;         /* 24 / 40 */
    vorn_ext_read_mem_fn read_mem;   /* 28 / 48 */
    vorn_ext_write_mem_fn write_mem; /* 32 / 56 */
} vorn_ext_desc;

/* ---------------------------------------------------------------------------
 * The two exports.
 * ------------------------------------------------------------------------ */

/* Returns the interface version, VORN_EXT_INTERFACE_VERSION. It reads and
 * changes nothing, so a host may ask before binding, after it, or between
 * any two other calls. */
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
 * The layouts, checked (see LAYOUT at the top).
 * ------------------------------------------------------------------------ */
#if UINTPTR_MAX == 0xFFFFFFFFu || (UINTPTR_MAX >> 32) == 0xFFFFFFFFu
#if defined(__cplusplus) && __cplusplus >= 201103L
#define VORN_EXT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VORN_EXT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else /* C99 and C++98: a negative array size stops the build */
#define VORN_EXT_CONCAT_(a, b) a##b
#define VORN_EXT_CONCAT(a, b) VORN_EXT_CONCAT_(a, b)
#define VORN_EXT_STATIC_ASSERT(cond, msg) \
    typedef char VORN_EXT_CONCAT(vorn_ext_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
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
#else /* 8-byte pointers */
VORN_EXT_STATIC_ASSERT(sizeof(vorn_ext_desc) == 64, "descriptor is 64 bytes");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, host_handle) == 8, "host_handle at 8");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, reserved) == 12, "reserved at 12");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, create) == 16, "create at 16");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, destroy) == 24, "destroy at 24");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, setup) == 32, "setup at 32");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, reset) == 40, "reset at 40");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, read_mem) == 48, "read_mem at 48");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_desc, write_mem) == 56, "write_mem at 56");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_host, reverse_bytes) == 8, "reverse_bytes at 8");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_host, message) == 16, "message at 16");
VORN_EXT_STATIC_ASSERT(offsetof(vorn_ext_host, map_region) == 48, "map_region at 48");
VORN_EXT_STATIC_ASSERT(sizeof(vorn_ext_host) == 56, "services record is 56 bytes");
#endif
#undef VORN_EXT_STATIC_ASSERT
#undef VORN_EXT_CONCAT
#undef VORN_EXT_CONCAT_
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORN_EXT_H */
