/* stdio.h - what demo.c takes from <stdio.h>, for machines built without a
 * C library (freestanding/libc.c). */
#ifndef FIRMWARE_STDIO_H
#define FIRMWARE_STDIO_H

int puts(const char *text);

#endif
