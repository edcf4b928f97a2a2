/*
 * Start-up for Spike, the RISC-V ISA simulator, for firmware without a C
 * library. Spike's boot ROM jumps to _start in machine mode on every hart,
 * with a0 = the hart's id and a1 = the address of the device tree it made
 * (or was given with --dtb); a1 is kept in firmware_boot_dtb. Hart 0 runs
 * main; the others run firmware_other_hart when the program has one (a weak
 * symbol), else wait.
 *
 * The console and the end of the run go through HTIF, Spike's host
 * interface: a command written to tohost, which Spike reads and clears.
 * console_write sends each byte to device 1 (the console), command 1
 * (write); the exit sends (status << 1) | 1, which ends Spike with that
 * status.
 */
    .section .text.start, "ax"
    .global _start
_start:
    la      sp, __stack_top
    bnez    a0, other_hart
    la      t0, __bss_start
    la      t1, __bss_end
1:  bgeu    t0, t1, 2f
    sb      zero, 0(t0)
    addi    t0, t0, 1
    j       1b
2:  la      t0, firmware_boot_dtb
    sd      a1, 0(t0)
    la      t0, firmware_bss_cleared
    li      t1, 1
    sd      t1, 0(t0)
    call    main
    slli    a0, a0, 1
    ori     a0, a0, 1
    call    htif_send
3:  j       3b

    /* Harts other than 0: each gets a stack of its own below hart 0's, and
     * starts once hart 0 has cleared .bss. */
other_hart:
    slli    t0, a0, 14
    sub     sp, sp, t0
    la      t0, firmware_bss_cleared
4:  ld      t1, 0(t0)
    beqz    t1, 4b
    ld      t0, other_hart_entry
    beqz    t0, park
    jalr    t0
park:
    wfi
    j       park

    .weak   firmware_other_hart

    .text
    .global console_write
console_write:                      /* a0: the text */
    mv      t3, a0
    mv      t4, ra
5:  lbu     t5, 0(t3)
    beqz    t5, 6f
    li      a0, 0x0101
    slli    a0, a0, 48              /* device 1, command 1 */
    or      a0, a0, t5
    call    htif_send
    addi    t3, t3, 1
    j       5b
6:  mv      ra, t4
    ret

    /* Writes a0 to tohost once Spike has taken the command before. */
htif_send:
    la      t0, tohost
7:  ld      t1, 0(t0)
    bnez    t1, 7b
    sd      a0, 0(t0)
    ret

    .data
    .balign 8
    .global firmware_boot_dtb
firmware_boot_dtb:
    .dword  0
firmware_bss_cleared:
    .dword  0
    /* firmware_other_hart, or 0 where the program has none. */
other_hart_entry:
    .dword  firmware_other_hart

    /* Spike finds these two by their names in the ELF file. */
    .section .tohost, "aw", @progbits
    .balign 64
    .global tohost
tohost:
    .dword  0
    .balign 64
    .global fromhost
fromhost:
    .dword  0
