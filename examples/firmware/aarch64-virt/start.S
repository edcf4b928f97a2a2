/*
 * Start-up for QEMU's aarch64 virt machine, for firmware without a C
 * library. QEMU enters _start at EL1 with the MMU off, where every data
 * access is to Device memory: the C code must make no unaligned access
 * (build it with -mstrict-align) and no floating-point or SIMD one
 * (-mgeneral-regs-only; enable CPACR_EL1.FPEN here first to use them).
 * Built for big-endian (__AARCH64EB__), it first switches EL1's data
 * accesses to big-endian (SCTLR_EL1.EE); instructions stay little-endian.
 *
 * It keeps x0, where QEMU hands over the device tree's address when it
 * hands one over (for an ELF image it does not, and x0 is 0: the tree then
 * lies at the start of RAM, 0x40000000, for an image linked above it, and
 * at 0x0, in flash, for one linked at 0x40000000), in firmware_boot_dtb.
 * It sets the stack, clears .bss, calls main and ends the run through
 * semihosting's SYS_EXIT with main's status, which QEMU (started with
 * -semihosting) makes its own exit status. console_write is semihosting's
 * SYS_WRITE0, whose text QEMU writes to its standard error.
 */
    .section .text.start, "ax"
    .global _start
_start:
    mov     x19, x0
#if defined(__AARCH64EB__)
    mrs     x0, sctlr_el1
    orr     x0, x0, #(1 << 25)
    msr     sctlr_el1, x0
    isb
#endif
    ldr     x0, =__stack_top
    mov     sp, x0
    ldr     x0, =__bss_start
    ldr     x1, =__bss_end
1:  cmp     x0, x1
    b.hs    2f
    strb    wzr, [x0], #1
    b       1b
2:  ldr     x1, =firmware_boot_dtb
    str     x19, [x1]
    bl      main
    ldr     x1, =exit_block
    strb    w0, [x1, #8]            /* the status's low byte, in either byte order */
    mov     x0, #0x18               /* SYS_EXIT */
    hlt     #0xf000
3:  b       3b

    .text
    .global console_write
console_write:                      /* x0: the text */
    mov     x1, x0
    mov     x0, #0x04               /* SYS_WRITE0 */
    hlt     #0xf000
    ret

    /* SYS_EXIT's block: the reason, ADP_Stopped_ApplicationExit, and the
     * status. QEMU 7.2 reads it little-endian even when EL1's data accesses
     * are big-endian, so it is spelt out byte by byte. */
    .data
    .balign 8
    .global firmware_boot_dtb
firmware_boot_dtb:
    .quad   0
exit_block:
    .byte   0x26, 0x00, 0x02, 0x00, 0, 0, 0, 0
    .byte   0, 0, 0, 0, 0, 0, 0, 0
