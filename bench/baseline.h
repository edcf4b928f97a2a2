// The baselines the module's costs are compared with: the least a host-facing
// read or a block build can do.
//
// They live in a translation unit of their own and are reached through
// function pointers, so that the compiler sees them as the host sees the
// module: an opaque call whose size is known only at run time.
#ifndef SIMINFO_BENCH_BASELINE_H
#define SIMINFO_BENCH_BASELINE_H

#include "vorn_ext.h"

#include <cstddef>
#include <cstdint>

namespace siminfo_bench {

// Bytes in the static buffer that baseline_read copies from; reads of the
// benchmarks stay inside it.
inline constexpr uint32_t baseline_buffer_size = 0x4000;

// A read with the shape of the descriptor's read_mem: copies `size` bytes at
// `offset` of a static buffer with memcpy, and nothing else.
void VORN_EXT_CALL baseline_read(uint32_t offset, uint8_t *buffer, uint32_t size);

// baseline_read, held where the optimiser cannot see through it.
vorn_ext_read_mem_fn baseline_read_fn();

// The same for reads of 4 bytes only: a copy of a size known at compile
// time, one load and one store, as the module's read_mem makes its copy of
// 1, 2, 4 and 8 bytes. The least a 4-byte read can cost, call included.
void VORN_EXT_CALL baseline_read4(uint32_t offset, uint8_t *buffer, uint32_t size);
vorn_ext_read_mem_fn baseline_read4_fn();

// A build with nothing to decide: frees `previous`, takes `size` zeroed bytes
// and copies `length` bytes of `image` to their start. Returns the new
// buffer (null when the allocation fails).
unsigned char *baseline_build(unsigned char *previous, size_t size, const unsigned char *image,
                              size_t length);

}  // namespace siminfo_bench

#endif  // SIMINFO_BENCH_BASELINE_H
