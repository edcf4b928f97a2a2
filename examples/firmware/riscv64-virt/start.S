/*
 * Start-up for QEMU's riscv64 virt machine run with -bios none, for
 * firmware without a C library. QEMU's reset code jumps to _start in
 * machine mode on every hart; all but hart 0 wait.
 *
 * With -bios none QEMU's reset code hands over the device tree's address
 * in a1, which is kept in firmware_boot_dtb.
 * It sets the stack, clears .bss, calls main and ends the run through
 * semihosting's SYS_EXIT with main's status, which QEMU (started with
 * -semihosting) makes its own exit status. console_write is semihosting's
 * SYS_WRITE0, whose text QEMU writes to its standard error.
 */
    .section .text.start, "ax"
    .global _start
_start:
    csrr    t0, mhartid
    bnez    t0, park
    la      sp, __stack_top
    la      t0, __bss_start
    la      t1, __bss_end
1:  bgeu    t0, t1, 2f
    sb      zero, 0(t0)
    addi    t0, t0, 1
    j       1b
2:  la      t0, firmware_boot_dtb
    sd      a1, 0(t0)
    call    main
    la      a1, exit_block
    sd      a0, 8(a1)               /* the status */
    li      a0, 0x18                /* SYS_EXIT */
    call    semihost
park:
    wfi
    j       park

    .text
    .global console_write
console_write:                      /* a0: the text */
    mv      a1, a0
    li      a0, 0x04                /* SYS_WRITE0 */
    j       semihost

    /* The semihosting call: a0 the operation, a1 its parameter. QEMU knows
     * it by these three uncompressed instructions together, within one
     * page. */
    .balign 16
    .option push
    .option norvc
semihost:
    slli    zero, zero, 0x1f
    ebreak
    srai    zero, zero, 7
    ret
    .option pop

    /* SYS_EXIT's block: the reason, ADP_Stopped_ApplicationExit, and the
     * status. */
    .data
    .balign 8
    .global firmware_boot_dtb
firmware_boot_dtb:
    .dword  0
exit_block:
    .dword  0x20026
    .dword  0
