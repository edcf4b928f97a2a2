/* console.h - the one output call a machine without a C library provides:
 * writes a NUL-terminated text to the machine's console (each machine's
 * start.S, through QEMU's semihosting). */
#ifndef FIRMWARE_CONSOLE_H
#define FIRMWARE_CONSOLE_H

void console_write(const char *text);

#endif
