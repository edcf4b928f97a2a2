// Byte-order snippet, AArch64. One access per 16-byte slot (the rest is
// nops): load address in x0, store address in x1, store value in x2; loads
// land in x4, x5, x6, x7.
        .text
        .balign 16
        ldrb    w4, [x0]                // slot 0: 1-byte load
        .balign 16
        ldrh    w5, [x0]                // slot 1: 2-byte load
        .balign 16
        ldr     w6, [x0]                // slot 2: 4-byte load
        .balign 16
        ldr     x7, [x0]                // slot 3: 8-byte load
        .balign 16
        strb    w2, [x1]                // slot 4: 1-byte store
        .balign 16
        strh    w2, [x1]                // slot 5: 2-byte store
        .balign 16
        str     w2, [x1]                // slot 6: 4-byte store
        .balign 16
        str     x2, [x1]                // slot 7: 8-byte store
        .balign 16
