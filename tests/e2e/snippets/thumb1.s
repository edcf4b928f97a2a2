@ Byte-order snippet, 16-bit Thumb (Thumb-1) only, for BE32, where Unicorn
@ 2.0.1 does not run 32-bit Thumb-2 encodings. One access per 16-byte slot
@ (the rest is nops): load address in r0, store address in r1, store value
@ in r2; loads land in r4, r5, r6. Thumb-1 has no doubleword load.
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
        strb    r2, [r1]                @ slot 3: 1-byte store
        .balign 16
        strh    r2, [r1]                @ slot 4: 2-byte store
        .balign 16
        str     r2, [r1]                @ slot 5: 4-byte store
        .balign 16
