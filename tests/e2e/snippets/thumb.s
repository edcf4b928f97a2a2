@ Byte-order snippet, Thumb (T32). One access per 16-byte slot (the rest is
@ nops): load address in r0, store address in r1, store value in r2 (and r3
@ for the doubleword); loads land in r4, r5, r6 and r8:r9.
        .syntax unified
        .thumb
        .text
        .balign 16
        ldrb    r4, [r0]                @ slot 0: 1-byte load
        .balign 16
        ldrh    r5, [r0]                @ slot 1: 2-byte load
        .balign 16
        ldr     r6, [r0]                @ slot 2: 4-byte load
        .balign 16
        ldrd    r8, r9, [r0]            @ slot 3: 8-byte load
        .balign 16
        strb    r2, [r1]                @ slot 4: 1-byte store
        .balign 16
        strh    r2, [r1]                @ slot 5: 2-byte store
        .balign 16
        str     r2, [r1]                @ slot 6: 4-byte store
        .balign 16
        strd    r2, r3, [r1]            @ slot 7: 8-byte store
        .balign 16
