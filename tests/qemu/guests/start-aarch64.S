/* Start-up for aarch64 virt, entered at EL1 with the MMU off. With
 * PROBE_BIG_ENDIAN the data accesses of EL1 are switched to big-endian
 * first (SCTLR_EL1.EE); instructions stay little-endian, as the
 * architecture has them. The run ends through semihosting's SYS_EXIT with
 * "application exit", status 0, which QEMU turns into its own exit status. */
    .section .text.start, "ax"
    .global _start
_start:
#if defined(PROBE_BIG_ENDIAN)
    mrs     x0, sctlr_el1
    orr     x0, x0, #(1 << 25)
    msr     sctlr_el1, x0
    isb
#endif
    ldr     x0, =probe_stack_top
    mov     sp, x0
    bl      probe_main
    adr     x1, exit_block
    mov     x0, #0x18               /* SYS_EXIT */
    hlt     #0xf000
1:  b       1b

    /* QEMU 7.2 reads this block in little-endian order even when EL1's
     * data accesses are big-endian, so it is spelt out byte by byte. */
    .balign 8
exit_block:
    .byte   0x26, 0x00, 0x02, 0x00, 0, 0, 0, 0  /* ADP_Stopped_ApplicationExit */
    .byte   0, 0, 0, 0, 0, 0, 0, 0              /* exit status 0 */
