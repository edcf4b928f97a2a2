/* stdlib.h - what demo.c takes from <stdlib.h>, for machines built without
 * a C library (freestanding/libc.c). */
#ifndef FIRMWARE_STDLIB_H
#define FIRMWARE_STDLIB_H

#include <stddef.h>

char *getenv(const char *name);

#endif
