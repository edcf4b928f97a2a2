/* Start-up for riscv64 virt with -bios none: QEMU's reset code jumps here in
 * machine mode on every hart; all but hart 0 wait. The run ends through the
 * virt machine's test device ("pass": QEMU exits with status 0). */
    .section .text.start, "ax"
    .global _start
_start:
    csrr    t0, mhartid
    bnez    t0, park
    la      sp, probe_stack_top
    call    probe_main
    li      t0, 0x100000            /* the test device */
    li      t1, 0x5555              /* pass */
    sw      t1, 0(t0)
park:
    wfi
    j       park
