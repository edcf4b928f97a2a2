/* Start-up for MIPS malta: QEMU's boot code jumps here in kseg0. The run
 * ends through UHI semihosting's exit call (operation 1 in $25, status in
 * $4, "sdbbp 1"), which QEMU turns into its own exit status. */
    .set    noreorder
    .section .text.start, "ax"
    .global _start
_start:
    la      $sp, probe_stack_top
    jal     probe_main
    nop
    li      $4, 0                   /* exit status */
    li      $25, 1                  /* UHI exit */
    sdbbp   1
1:  b       1b
    nop
