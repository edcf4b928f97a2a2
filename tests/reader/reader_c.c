/* The reader compiled as target software compiles it: C99, freestanding,
 * warnings as errors (see CMakeLists.txt). The tests call through these
 * wrappers, so the C build of the header is the one exercised. */
#include "reader_c.h"

#include "siminfo_reader.h"

uint32_t reader_c_count(const volatile unsigned char *base, uint32_t size) {
    siminfo_region region = siminfo_region_at((uintptr_t)base, size);
    siminfo_entry entry;
    uint32_t cursor = 0;
    uint32_t count = 0;
    while (siminfo_next(&region, &cursor, &entry)) {
        ++count;
    }
    return count;
}

uint32_t reader_c_get(const volatile unsigned char *base, uint32_t size, const char *name,
                      char *buffer, uint32_t capacity) {
    siminfo_region region = siminfo_region_at((uintptr_t)base, size);
    siminfo_entry value;
    if (!siminfo_present(&region) || !siminfo_find(&region, name, &value)) {
        return 0xFFFFFFFFu;
    }
    return siminfo_copy(&region, &value, buffer, capacity);
}

uint32_t reader_c_environ(const volatile unsigned char *base, uint32_t size, char **envp,
                          uint32_t capacity) {
    siminfo_region region = siminfo_region_at((uintptr_t)base, size);
    return siminfo_environ(&region, envp, capacity);
}

int reader_c_fdt_find(const volatile unsigned char *fdt, uint32_t length, uint64_t *base,
                      uint32_t *size) {
    return siminfo_fdt_find((const void *)(uintptr_t)fdt, length, base, size);
}
