/* Prints the layout of the two records of vorn_ext.h as this platform's C
 * compiler lays them out, one line per member, "RECORD.MEMBER OFFSET SIZE",
 * then "RECORD SIZE" per record. The Python package's tests compare its
 * ctypes declarations with these lines. */
#include "vorn_ext.h"

#include <stddef.h>
#include <stdio.h>

#define MEMBER(record, member)                                                    \
    printf("%s.%s %u %u\n", #record, #member, (unsigned)offsetof(record, member), \
           (unsigned)sizeof(((record *)0)->member))

int main(void) {
    MEMBER(vorn_ext_host, host_private0);
    MEMBER(vorn_ext_host, reverse_bytes);
    MEMBER(vorn_ext_host, host_private1);
    MEMBER(vorn_ext_host, message);
    MEMBER(vorn_ext_host, host_private2);
    MEMBER(vorn_ext_host, map_region);
    printf("vorn_ext_host %u\n", (unsigned)sizeof(vorn_ext_host));
    MEMBER(vorn_ext_desc, host);
    MEMBER(vorn_ext_desc, host_handle);
    MEMBER(vorn_ext_desc, reserved);
    MEMBER(vorn_ext_desc, create);
    MEMBER(vorn_ext_desc, destroy);
    MEMBER(vorn_ext_desc, setup);
    MEMBER(vorn_ext_desc, reset);
    MEMBER(vorn_ext_desc, read_mem);
    MEMBER(vorn_ext_desc, write_mem);
    printf("vorn_ext_desc %u\n", (unsigned)sizeof(vorn_ext_desc));
    return fflush(stdout) == 0 ? 0 : 1;
}
