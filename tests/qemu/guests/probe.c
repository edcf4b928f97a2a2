/*
 * probe.c - a freestanding guest that reads a siminfo region image which
 * QEMU's generic loader placed in guest RAM, and reports on the UART what it
 * found, one "name=value" line each, between "probe: begin" and "probe: end":
 *
 *   present=1          siminfo_present()
 *   word0=0x5f455854   the 32-bit load of the region's first word, as the
 *                      CPU's byte order assembles it
 *   entries=12         entries walked with siminfo_next()
 *   pid=4711           siminfo_pid(), or "pid=none"
 *   var=...            the value of PROBE_VARIABLE, or "var=none"
 *   args=...           the argument text, or "args=none"
 *
 * Text is written as it is, except bytes outside printable ASCII and the
 * backslash, which are written as \xHH, so that every report is one line.
 * The start-up code of each machine (start-*.S) sets up a stack, calls
 * probe_main and then ends the run. The UART is the machine's first one,
 * chosen at build time: a PL011 (PROBE_UART_PL011=address) or a 16550
 * (PROBE_UART_16550=address, registers one byte apart).
 */
#include "siminfo_reader.h"

#ifndef PROBE_REGION_BASE
#error "PROBE_REGION_BASE: the guest address of the region image"
#endif
#ifndef PROBE_REGION_SIZE
#define PROBE_REGION_SIZE 0x4000u
#endif
#ifndef PROBE_VARIABLE
#define PROBE_VARIABLE "SIMINFO_QEMU_PROBE"
#endif

void probe_main(void);

/* Byte accesses only: they reach the UART's low byte lanes on either byte
 * order, where a word store from a big-endian CPU would arrive swapped. */
#if defined(PROBE_UART_PL011)
/* Data register at 0, flag register at 0x18 (bit 5: transmit FIFO full). */
static void probe_putc(char c) {
    volatile uint8_t *const uart = (volatile uint8_t *)(uintptr_t)PROBE_UART_PL011;
    while ((uart[0x18] & (1u << 5)) != 0) {
    }
    uart[0] = (uint8_t)c;
}
#elif defined(PROBE_UART_16550)
/* Transmit holding register at 0, line status at 5 (bit 5: room to send). */
static void probe_putc(char c) {
    volatile uint8_t *const uart = (volatile uint8_t *)(uintptr_t)PROBE_UART_16550;
    while ((uart[5] & (1u << 5)) == 0) {
    }
    uart[0] = (uint8_t)c;
}
#else
#error "name the UART: PROBE_UART_PL011 or PROBE_UART_16550"
#endif

static void put_text(const char *text) {
    while (*text != '\0') {
        probe_putc(*text++);
    }
}

static void put_hex_digit(uint32_t digit) {
    probe_putc((char)(digit < 10 ? '0' + digit : 'a' + digit - 10));
}

static void put_hex(uint32_t value) {
    int shift;
    put_text("0x");
    for (shift = 28; shift >= 0; shift -= 4) {
        put_hex_digit((value >> shift) & 0xFu);
    }
}

static void put_decimal(uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        probe_putc(digits[--count]);
    }
}

static void put_run(const siminfo_region *region, const siminfo_entry *run) {
    uint32_t i;
    for (i = 0; i < run->length; ++i) {
        const unsigned char byte = siminfo_byte(region, run->offset + i);
        if (byte < 0x20 || byte > 0x7E || byte == '\\') {
            put_text("\\x");
            put_hex_digit(byte >> 4);
            put_hex_digit(byte & 0xFu);
        } else {
            probe_putc((char)byte);
        }
    }
}

static void put_line_end(void) {
    probe_putc('\n');
}

void probe_main(void) {
    const siminfo_region region = siminfo_region_at(PROBE_REGION_BASE, PROBE_REGION_SIZE);
    siminfo_entry entry;
    uint32_t cursor = 0;
    uint32_t count = 0;
    uint32_t pid = 0;

    put_text("probe: begin\n");
    put_text("present=");
    put_decimal((uint32_t)siminfo_present(&region));
    put_line_end();

    put_text("word0=");
    put_hex(*(const volatile uint32_t *)(uintptr_t)PROBE_REGION_BASE);
    put_line_end();

    while (siminfo_next(&region, &cursor, &entry)) {
        ++count;
    }
    put_text("entries=");
    put_decimal(count);
    put_line_end();

    put_text("pid=");
    if (siminfo_pid(&region, &pid)) {
        put_decimal(pid);
    } else {
        put_text("none");
    }
    put_line_end();

    put_text("var=");
    if (siminfo_find(&region, PROBE_VARIABLE, &entry)) {
        put_run(&region, &entry);
    } else {
        put_text("none");
    }
    put_line_end();

    put_text("args=");
    if (siminfo_args(&region, &entry)) {
        put_run(&region, &entry);
    } else {
        put_text("none");
    }
    put_line_end();
    put_text("probe: end\n");
}
