/*
 * probe.c - a freestanding target program that reads the siminfo region.
 *
 * It walks every entry, looks up PROBE_VARIABLE, the process id and the
 * argument text with the reader header, loads the region's first bytes with
 * loads of every width and misalignment, stores into the region, loads
 * again, and keeps all it saw in a result area (probe_layout.h). No libc:
 * only the reader header and what is here. It reports in one of two ways,
 * chosen at build time:
 *
 * - by default the result area itself, at PROBE_RESULT_BASE: the host
 *   enters probe_main at PROBE_IMAGE_BASE with a stack and a return address
 *   of PROBE_EXIT, and reads the area afterwards (tests/e2e, and the
 *   SystemC and Python tests that run the same images);
 * - with PROBE_TEXT_REPORT, as text on the console of a QEMU machine
 *   (tests/qemu): main, started by the example firmware's start-up code for
 *   that machine (examples/firmware/<machine>/start.S, which also brings
 *   console_write), prints one "name=value" line each between
 *   "probe: begin" and "probe: end":
 *
 *     present=1          siminfo_present()
 *     word0=0x5f455854   the 32-bit load of the region's first word, as the
 *                        CPU's byte order assembles it
 *     entries=12         entries walked with siminfo_next()
 *     pid=4711           siminfo_pid(), or "pid=none"
 *     var=...            the value of PROBE_VARIABLE, or "var=none"
 *     args=...           the argument text, or "args=none"
 *
 *   Text is written as it is, except bytes outside printable ASCII and the
 *   backslash, which are written as \xHH, so that every report is one line.
 *
 *   With PROBE_REGION_FROM_FDT (Spike, tests/spike) the region's base comes
 *   from the device tree whose address start.S kept (firmware_boot_dtb),
 *   else PROBE_REGION_BASE, and "base=0x..." follows "probe: end"; with
 *   PROBE_OTHER_HART a second hart reads the region at the same time, and
 *   "harts=agree" (or "harts=differ") says whether it saw what hart 0 saw.
 */
#include "probe_layout.h"
#include "siminfo_reader.h"

/* Every load below is one volatile access of its type's width at the address
 * given, so the CPU issues exactly that load (an 8-byte one becomes two on a
 * 32-bit CPU). CPUs that trap on some unaligned loads (MIPS, ARM's
 * doubleword loads, ARMv5, and AArch64 and RISC-V, which may) get types of
 * alignment 1, for which the compiler emits loads the CPU accepts at any
 * address: its unaligned-load sequence, or byte loads where it has none. */
#if defined(PROBE_UNALIGNED_TYPES)
typedef uint16_t __attribute__((aligned(1))) probe_u16;
typedef uint32_t __attribute__((aligned(1))) probe_u32;
typedef uint64_t __attribute__((aligned(1))) probe_u64;
#else
typedef uint16_t probe_u16;
typedef uint32_t probe_u32;
typedef uint64_t probe_u64;
#endif

#if defined(PROBE_REGION_FROM_FDT)
/* The region's base from the device tree whose address start.S kept (the
 * region's node, siminfo_fdt_find), else PROBE_REGION_BASE. */
extern uintptr_t firmware_boot_dtb;
static uintptr_t probe_region_base = PROBE_REGION_BASE;
#define PROBE_BASE probe_region_base
#else
#define PROBE_BASE ((uintptr_t)PROBE_REGION_BASE)
#endif
#define REGION_AT(offset) (PROBE_BASE + (uint32_t)(offset))
#define LOAD(type, offset) (*(const volatile type *)REGION_AT(offset))
#define STORE(type, offset, value) (*(volatile type *)REGION_AT(offset) = (type)(value))

#if defined(__mips__) && PROBE_REGION_BASE >= 0xC0000000u
#define PROBE_MAP_REGION_PAGES
/* On MIPS 0xF0000000 lies in kseg3, which goes through the TLB even in
 * kernel mode: map the region's 16 KiB there to the same physical
 * addresses, where the host put it. One entry of 16 KiB pages maps an even
 * and an odd page; only the even one is valid. D is set so that the stores
 * below reach the host instead of taking a TLB Modified exception. (The
 * probe itself runs in kuseg, which is not mapped while Status.ERL is set,
 * as it is out of reset.) */
static void map_region_pages(void) {
    const uint32_t entry_hi = PROBE_REGION_BASE;                /* VPN2, ASID 0 */
    const uint32_t entry_lo0 = ((PROBE_REGION_BASE >> 12) << 6) /* PFN */
                               | (2u << 3)                      /* uncached */
                               | 0x7u;                          /* D, V, G */
    const uint32_t entry_lo1 = 0x1u;                            /* G only */
    const uint32_t page_mask = 0x3u << 13;                      /* 16 KiB */
    __asm__ volatile(
        "mtc0 $zero, $0\n\t" /* Index 0 */
        "mtc0 %0, $5\n\t"    /* PageMask */
        "mtc0 %1, $10\n\t"   /* EntryHi */
        "mtc0 %2, $2\n\t"    /* EntryLo0 */
        "mtc0 %3, $3\n\t"    /* EntryLo1 */
        "ehb\n\t"
        "tlbwi\n\t"
        "ehb\n\t"
        :
        : "r"(page_mask), "r"(entry_hi), "r"(entry_lo0), "r"(entry_lo1)
        : "memory");
}
#endif

static uint32_t fnv1a(uint32_t hash, unsigned char byte) {
    return (hash ^ byte) * 16777619u;
}

static void walk(const siminfo_region *region, volatile probe_result *out) {
    uint32_t cursor = 0;
    uint32_t count = 0;
    uint32_t hash = 2166136261u;
    siminfo_entry entry;
    while (siminfo_next(region, &cursor, &entry)) {
        uint32_t i;
        for (i = 0; i < entry.length; ++i) {
            hash = fnv1a(hash, siminfo_byte(region, entry.offset + i));
        }
        hash = fnv1a(hash, 0);
        ++count;
    }
    out->entry_count = count;
    out->end_offset = cursor;
    out->entry_hash = hash;
}

static void look_up(const siminfo_region *region, volatile probe_result *out) {
    siminfo_entry value;
    uint32_t pid = 0;

    out->present = (uint32_t)siminfo_present(region);
    out->pid_found = (uint32_t)siminfo_pid(region, &pid);
    out->pid = pid;
    out->var_found = (uint32_t)siminfo_find(region, PROBE_VARIABLE, &value);
    if (out->var_found) {
        out->var_length = siminfo_copy(region, &value, (char *)out->var_value, PROBE_TEXT_CAPACITY);
    }
    out->args_found = (uint32_t)siminfo_args(region, &value);
    if (out->args_found) {
        out->args_length = siminfo_copy(region, &value, (char *)out->args, PROBE_TEXT_CAPACITY);
    }
}

static void load_all_widths(volatile probe_result *out) {
    uint32_t m;
    uint32_t k;
    for (k = 0; k < PROBE_SPAN; ++k) {
        out->load8[0][k] = LOAD(uint8_t, k);
    }
    for (m = 0; m < 2; ++m) {
        for (k = 0; k < PROBE_SPAN / 2; ++k) {
            out->load16[m][k] = LOAD(probe_u16, k * 2 + m);
        }
    }
    for (m = 0; m < 4; ++m) {
        for (k = 0; k < PROBE_SPAN / 4; ++k) {
            out->load32[m][k] = LOAD(probe_u32, k * 4 + m);
        }
    }
    for (m = 0; m < 8; ++m) {
        for (k = 0; k < PROBE_SPAN / 8; ++k) {
            out->load64[m][k] = LOAD(probe_u64, k * 8 + m);
        }
    }
    out->tail8 = LOAD(uint8_t, PROBE_REGION_SIZE - 1);
    out->tail16 = LOAD(probe_u16, PROBE_REGION_SIZE - 2);
    out->tail32 = LOAD(probe_u32, PROBE_REGION_SIZE - 4);
    out->tail64 = LOAD(probe_u64, PROBE_REGION_SIZE - 8);
}

static void store_then_load(volatile probe_result *out) {
    uint32_t k;
    STORE(uint8_t, PROBE_STORE8_AT, 0xA5u);
    STORE(probe_u16, PROBE_STORE16_AT, 0xBEEFu);
    STORE(probe_u32, PROBE_STORE32_AT, 0xDEADBEEFu);
    STORE(probe_u64, PROBE_STORE64_AT, 0x0123456789ABCDEFull);
    for (k = 0; k < PROBE_SPAN / 4; ++k) {
        out->after_store32[k] = LOAD(probe_u32, k * 4);
    }
}

static void probe_read(volatile probe_result *out) {
    const siminfo_region region = siminfo_region_at(PROBE_BASE, PROBE_REGION_SIZE);
#if defined(PROBE_MAP_REGION_PAGES)
    map_region_pages();
#endif
    walk(&region, out);
    look_up(&region, out);
    load_all_widths(out);
    store_then_load(out);
}

#if defined(PROBE_TEXT_REPORT)
#include "console.h"

/* One report line, built up and written whole. */
typedef struct {
    char text[PROBE_TEXT_CAPACITY * 4 + 16];
    uint32_t length;
} line;

static void add_char(line *to, char c) {
    if (to->length + 1 < sizeof to->text) {
        to->text[to->length++] = c;
    }
}

static void add_text(line *to, const char *text) {
    while (*text != '\0') {
        add_char(to, *text++);
    }
}

static void add_hex_digit(line *to, uint32_t digit) {
    add_char(to, (char)(digit < 10 ? '0' + digit : 'a' + digit - 10));
}

static void add_decimal(line *to, uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        add_char(to, digits[--count]);
    }
}

/* The first `length` bytes of `text` (at most what the area kept), escaped. */
static void add_escaped(line *to, const volatile char *text, uint32_t length) {
    uint32_t i = 0;
    if (length > PROBE_TEXT_CAPACITY - 1) {
        length = PROBE_TEXT_CAPACITY - 1;
    }
    for (; i < length; ++i) {
        const unsigned char byte = (unsigned char)text[i];
        if (byte < 0x20 || byte > 0x7E || byte == '\\') {
            add_text(to, "\\x");
            add_hex_digit(to, byte >> 4);
            add_hex_digit(to, byte & 0xFu);
        } else {
            add_char(to, (char)byte);
        }
    }
}

static void write_line(line *from) {
    from->text[from->length++] = '\n';
    from->text[from->length] = '\0';
    console_write(from->text);
    from->length = 0;
}

static void report(const volatile probe_result *result) {
    static line out;
    uint32_t shift = 32;
    console_write("probe: begin\n");
    add_text(&out, "present=");
    add_decimal(&out, result->present);
    write_line(&out);
    add_text(&out, "word0=0x");
    while (shift > 0) {
        shift -= 4;
        add_hex_digit(&out, (result->load32[0][0] >> shift) & 0xFu);
    }
    write_line(&out);
    add_text(&out, "entries=");
    add_decimal(&out, result->entry_count);
    write_line(&out);
    add_text(&out, "pid=");
    if (result->pid_found) {
        add_decimal(&out, result->pid);
    } else {
        add_text(&out, "none");
    }
    write_line(&out);
    add_text(&out, "var=");
    if (result->var_found) {
        add_escaped(&out, result->var_value, result->var_length);
    } else {
        add_text(&out, "none");
    }
    write_line(&out);
    add_text(&out, "args=");
    if (result->args_found) {
        add_escaped(&out, result->args, result->args_length);
    } else {
        add_text(&out, "none");
    }
    write_line(&out);
    console_write("probe: end\n");
}

#if defined(PROBE_OTHER_HART)
/* A second hart reads the region too, while hart 0 does (start.S starts it
 * in firmware_other_hart once .bss is clear); hart 0 then compares. */
static volatile uint32_t base_known;
static volatile uint32_t other_done;
static probe_result other_result;

void firmware_other_hart(void) {
    while (base_known == 0) {
    }
    probe_read(&other_result);
    other_done = 1;
    for (;;) {
    }
}

static int same_results(const probe_result *a, const probe_result *b) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    uint32_t i = 0;
    for (; i < sizeof *a; ++i) {
        if (x[i] != y[i]) {
            return 0;
        }
    }
    return 1;
}
#endif

int main(void) {
    static probe_result result;
#if defined(PROBE_REGION_FROM_FDT)
    uint64_t base = 0;
    uint32_t size = 0;
    static line out;
    uint32_t shift = 64;
    if (firmware_boot_dtb != 0 && siminfo_fdt_find((const void *)firmware_boot_dtb,
                                                   SIMINFO_FDT_ANY_LENGTH, &base, &size) == 1) {
        probe_region_base = (uintptr_t)base;
    }
#endif
#if defined(PROBE_OTHER_HART)
    base_known = 1;
#endif
    probe_read(&result);
    report(&result);
#if defined(PROBE_REGION_FROM_FDT)
    add_text(&out, "base=0x");
    while (shift > 0) {
        shift -= 4;
        add_hex_digit(&out, (uint32_t)(((uint64_t)probe_region_base >> shift) & 0xFu));
    }
    write_line(&out);
#endif
#if defined(PROBE_OTHER_HART)
    while (other_done == 0) {
    }
    console_write(same_results(&result, &other_result) ? "harts=agree\n" : "harts=differ\n");
#endif
    return 0;
}
#else
__attribute__((section(".text.probe_main"))) void probe_main(void) {
    volatile probe_result *const out = (volatile probe_result *)PROBE_RESULT_BASE;
    probe_read(out);
    out->done = PROBE_DONE;
}
#endif
