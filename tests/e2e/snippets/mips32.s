# Byte-order snippet, MIPS32. One access per 16-byte slot (the rest is
# nops): load address in $a0, store address in $a1, store value in $a2;
# loads land in $t0, $t1, $t2.
        .set    noreorder
        .text
        .balign 16
        lbu     $t0, 0($a0)             # slot 0: 1-byte load
        .balign 16
        lhu     $t1, 0($a0)             # slot 1: 2-byte load
        .balign 16
        lw      $t2, 0($a0)             # slot 2: 4-byte load
        .balign 16
        sb      $a2, 0($a1)             # slot 3: 1-byte store
        .balign 16
        sh      $a2, 0($a1)             # slot 4: 2-byte store
        .balign 16
        sw      $a2, 0($a1)             # slot 5: 4-byte store
        .balign 16
