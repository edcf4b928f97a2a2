#include "baseline.h"

#include <cstdlib>
#include <cstring>

namespace siminfo_bench {
namespace {

unsigned char static_buffer[baseline_buffer_size] = {'_', 'E', 'X', 'T', 'A', 'R', 'G', 'S', '='};

// Written once at start-up; volatile so that no caller can fold the call.
vorn_ext_read_mem_fn volatile read_fn = baseline_read;
vorn_ext_read_mem_fn volatile read4_fn = baseline_read4;

}  // namespace

// Nothing is range-checked: offset + size must stay within baseline_buffer_size.
void VORN_EXT_CALL baseline_read(uint32_t offset, uint8_t *buffer, uint32_t size) {
    std::memcpy(buffer, static_buffer + offset, size);
}

vorn_ext_read_mem_fn baseline_read_fn() {
    return read_fn;
}

void VORN_EXT_CALL baseline_read4(uint32_t offset, uint8_t *buffer, uint32_t size) {
    static_cast<void>(size);
    std::memcpy(buffer, static_buffer + offset, 4);
}

vorn_ext_read_mem_fn baseline_read4_fn() {
    return read4_fn;
}

unsigned char *baseline_build(unsigned char *previous, size_t size, const unsigned char *image,
                              size_t length) {
    std::free(previous);
    // A zero size still requests one byte, so null means failure.
    auto *buffer = static_cast<unsigned char *>(std::calloc(size != 0 ? size : 1, 1));
    if (buffer != nullptr) {
        std::memcpy(buffer, image, length);
    }
    return buffer;
}

}  // namespace siminfo_bench
