/* Wrappers around the reader, compiled as freestanding C99. */
#ifndef SIMINFO_READER_C_H
#define SIMINFO_READER_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of entries siminfo_next finds. */
uint32_t reader_c_count(const volatile unsigned char *base, uint32_t size);

/* When the region is present and holds entry `name`: copies its value into
 * `buffer` and returns the value's length. Else returns 0xFFFFFFFF. */
uint32_t reader_c_get(const volatile unsigned char *base, uint32_t size, const char *name,
                      char *buffer, uint32_t capacity);

/* siminfo_environ over the region. */
uint32_t reader_c_environ(const volatile unsigned char *base, uint32_t size, char **envp,
                          uint32_t capacity);

/* siminfo_fdt_find over `length` bytes at `fdt`. */
int reader_c_fdt_find(const volatile unsigned char *fdt, uint32_t length, uint64_t *base,
                      uint32_t *size);

#ifdef __cplusplus
}
#endif

#endif /* SIMINFO_READER_C_H */
