/*
 * Start-up for QEMU's MIPS malta machine (32-bit, big-endian as
 * qemu-system-mips runs it), for firmware without a C library. QEMU's boot
 * code jumps to _start in kseg0.
 *
 * It sets the stack, clears .bss, calls main and ends the run through UHI
 * semihosting's exit (operation 1 in $25, the status in $4, "sdbbp 1"),
 * which QEMU (started with -semihosting) makes its own exit status.
 * console_write is UHI's write to file 1, whose text QEMU writes to its
 * standard output.
 */
    .set    noreorder
    .section .text.start, "ax"
    .global _start
_start:
    la      $sp, __stack_top
    la      $8, __bss_start
    la      $9, __bss_end
1:  beq     $8, $9, 2f
    nop
    sb      $0, 0($8)
    b       1b
    addiu   $8, $8, 1
2:  jal     main
    nop
    move    $4, $2                  /* the status */
    li      $25, 1                  /* UHI exit */
    sdbbp   1
3:  b       3b
    nop

    .text
    .global console_write
console_write:                      /* $4: the text */
    move    $5, $4                  /* write(1, text, length) */
    move    $6, $0
1:  addu    $8, $5, $6
    lbu     $8, 0($8)
    beqz    $8, 2f
    nop
    b       1b
    addiu   $6, $6, 1
2:  li      $4, 1
    li      $25, 5                  /* UHI write */
    sdbbp   1
    jr      $ra
    nop
