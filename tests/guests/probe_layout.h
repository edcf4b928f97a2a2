/*
 * probe_layout.h - what the probe program and the tests that run it share.
 *
 * The probe is a freestanding target program (probe.c) that reads the
 * siminfo region the way target software does and stores what it found in a
 * result area. The end-to-end tests run it on an emulated CPU with the area
 * at a fixed address of target RAM and compare it with what the host knows;
 * the QEMU tests build it to print the area instead.
 *
 * Every integer in the result area is stored by the target, so it is in the
 * target's byte order. The load arrays hold each loaded value exactly as the
 * target stored it: their bytes must equal the region's bytes at the offset
 * loaded, whatever the CPU's byte order.
 *
 * Plain C, included by the probe (C11) and by the test (C++17); the layout
 * has only naturally aligned fixed-width members, so it is the same on every
 * CPU the probe is built for and on the host.
 */
#ifndef PROBE_LAYOUT_H
#define PROBE_LAYOUT_H

#include <stdint.h>

/* Target memory. The probe image is linked to run at PROBE_IMAGE_BASE (see
 * probe.ld, which must agree) and entered there; it returns to PROBE_EXIT,
 * where the host stops the CPU. */
#define PROBE_RAM_BASE 0x1000u
#define PROBE_RAM_SIZE 0xFF000u
#define PROBE_EXIT 0x1000u
#define PROBE_IMAGE_BASE 0x10000u
#define PROBE_IMAGE_MAX 0x30000u
#define PROBE_RESULT_BASE 0x40000u
#define PROBE_STACK_TOP 0xFF000u

/* Where the probe looks for the region: the extension's default place,
 * unless the build says otherwise (a QEMU machine whose RAM lies elsewhere). */
#ifndef PROBE_REGION_BASE
#define PROBE_REGION_BASE 0xF0000000u
#endif
#define PROBE_REGION_SIZE 0x4000u

/* The environment variable the tests set before the region is made. */
#define PROBE_VARIABLE "SIMINFO_PROBE"

/* The probe writes `done` last, with this value. */
#define PROBE_DONE 0x600DC0DEu

#define PROBE_TEXT_CAPACITY 256u

/* The loads cover the region's first PROBE_SPAN bytes: for each width, at
 * every offset that is a multiple of the width plus a misalignment from 0 to
 * width - 1. */
#define PROBE_SPAN 64u

/* The stores: one of each width, at these offsets (the 4-byte one is
 * unaligned). Afterwards the probe loads the first PROBE_SPAN bytes again. */
#define PROBE_STORE8_AT 0u
#define PROBE_STORE16_AT 2u
#define PROBE_STORE32_AT 5u
#define PROBE_STORE64_AT 8u

typedef struct probe_result {
    uint32_t done;        /* PROBE_DONE once the probe has finished        */
    uint32_t present;     /* siminfo_present()                              */
    uint32_t entry_count; /* entries walked with siminfo_next()             */
    uint32_t end_offset;  /* the cursor after the last entry                */
    uint32_t entry_hash;  /* FNV-1a of every entry's text and its NUL       */
    uint32_t pid_found;   /* siminfo_pid()                                  */
    uint32_t pid;         /*   and the id it read                           */
    uint32_t var_found;   /* siminfo_find(PROBE_VARIABLE)                   */
    uint32_t var_length;  /*   the value's full length                      */
    uint32_t args_found;  /* siminfo_args()                                 */
    uint32_t args_length; /*   the argument text's full length              */
    uint32_t unused;
    char var_value[PROBE_TEXT_CAPACITY]; /* siminfo_copy() of the value     */
    char args[PROBE_TEXT_CAPACITY];      /* siminfo_copy() of the arguments */

    /* load<w>[m][k]: the w-byte load at offset k * w + m. */
    uint8_t load8[1][PROBE_SPAN];
    uint16_t load16[2][PROBE_SPAN / 2];
    uint32_t load32[4][PROBE_SPAN / 4];
    uint64_t load64[8][PROBE_SPAN / 8];

    /* The region's last bytes: loads that end at the region's end. */
    uint8_t tail8;
    uint8_t tail_unused[1];
    uint16_t tail16;
    uint32_t tail32;
    uint64_t tail64;

    /* After the stores: the first PROBE_SPAN bytes again, 4 bytes a load. */
    uint32_t after_store32[PROBE_SPAN / 4];
} probe_result;

#if defined(__cplusplus)
static_assert(sizeof(probe_result) == 1600, "probe_result has one layout everywhere");
#else
_Static_assert(sizeof(probe_result) == 1600, "probe_result has one layout everywhere");
#endif

#endif /* PROBE_LAYOUT_H */
