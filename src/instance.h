// The one instance of the extension: process-wide state shared by the
// subsystems, and the internal entry points they offer one another.
//
// Nothing here is guarded. init, create, setup and destroy change the state
// and the host runs each of them alone; read_mem, write_mem and reset only
// read it, so a host may run those from several threads at once (see "What
// may run at once" in vorn_ext.h).
#ifndef SIMINFO_INSTANCE_H
#define SIMINFO_INSTANCE_H

#include "vorn_ext.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace siminfo {

// Where the region lies and what it holds. `block` has `block_size` bytes
// (the low 32 bits of `size` at the time it was built), or is null with
// `block_size` 0 when no block exists.
struct region_config {
    uint64_t base;
    uint64_t size;
    unsigned char *block;
    uint32_t block_size;
};

inline constexpr uint64_t default_base = VORN_EXT_DEFAULT_BASE;
inline constexpr uint64_t default_size = VORN_EXT_DEFAULT_SIZE;

// The environment as the process had it when the module was loaded: `count`
// NAME=value strings laid end to end in `text`, each ended by its NUL, in
// `bytes` bytes. `shortest` is the length of the shortest entry: once the
// block has no room for it, no later entry can fit.
struct environment_snapshot {
    char *text;
    size_t bytes;
    size_t count;
    size_t shortest;
};

struct instance_state {
    vorn_ext_desc desc;        // handed to the host by vorn_ext_init
    region_config region;      // settled by create, read by setup and read_mem
    char *ext_args;            // kept copy of the last non-null argument text
    std::FILE *log_file;       // trace log, or null
    bool debug_enabled;        // trace lines also go to the host or stdout
    environment_snapshot env;  // captured at load
};

extern instance_state g_instance;

// diag/message.cpp
// True when a trace line would reach anything: a log file is open or debug
// output is on. The access paths test it before they call ext_message, so
// that with tracing off they format nothing.
inline bool trace_enabled() noexcept {
    return g_instance.log_file != nullptr || g_instance.debug_enabled;
}
void ext_message(const char *format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Replaces the log file with `path` opened for writing ("" opens nothing);
// the earlier log file, if any, is closed first.
void open_log_file(const char *path) noexcept;
void close_log_file() noexcept;
// Switches debug output on, for good.
void enable_debug() noexcept;

// region/options.cpp
// Applies the argument text's options over the region's settings and keeps
// a copy of the text; a null text applies none and keeps the earlier one.
// False, with nothing changed, when the copies cannot be allocated.
bool apply_argument_text(const char *args) noexcept;

// region/info_block.cpp
bool build_info_block() noexcept;
void release_info_block() noexcept;

// region/process_info.cpp
uint32_t current_process_id() noexcept;

// extension/callbacks.cpp: the descriptor's six slots, in its order.
int32_t VORN_EXT_CALL vorn_ext_create(const char *args) noexcept;
void VORN_EXT_CALL vorn_ext_destroy() noexcept;
vorn_ext_bool VORN_EXT_CALL vorn_ext_setup() noexcept;
vorn_ext_bool VORN_EXT_CALL vorn_ext_reset() noexcept;
void VORN_EXT_CALL vorn_ext_read_mem(uint32_t offset, uint8_t *buffer, uint32_t size) noexcept;
void VORN_EXT_CALL vorn_ext_write_mem(uint32_t offset, const uint8_t *data, uint32_t size) noexcept;

}  // namespace siminfo

#endif  // SIMINFO_INSTANCE_H
