/*
 * loads.c - the Spike benchmark's guest: ROUNDS rounds, each LOADS aligned
 * 4-byte loads from the siminfo region, then as many from the bare device,
 * each run of loads between two marks on the console ('a' before the
 * region's, 'b' before the bare device's, '.' after each), which
 * spike_ratio.py times as they arrive. The loads walk the first 4 KiB of
 * each, the same addresses in both.
 */
#include <stdint.h>

#include "console.h"

#ifndef REGION_BASE
#define REGION_BASE 0xF0000000u
#endif
#ifndef BARE_BASE
#define BARE_BASE 0x50000000u
#endif
#ifndef ROUNDS
#define ROUNDS 10u
#endif
#ifndef LOADS
#define LOADS 200000u
#endif

static uint32_t sink;

static void loads_from(uintptr_t base) {
    uint32_t sum = 0;
    uint32_t i = 0;
    for (; i < LOADS; ++i) {
        sum += *(const volatile uint32_t *)(base + ((i * 4u) & 0xFFCu));
    }
    sink += sum;
}

int main(void) {
    uint32_t round = 0;
    for (; round < ROUNDS; ++round) {
        console_write("a");
        loads_from(REGION_BASE);
        console_write(".b");
        loads_from(BARE_BASE);
        console_write(".");
    }
    console_write("\n");
    return 0;
}
