; Byte-order snippet, M68K. One access per 16-byte slot (the rest is nops):
; load address in %a0, store address in %a1, store value in %d0; loads land
; in %d1, %d2, %d4 (cleared by the host first: move.b and move.w keep the
; register's upper bits).
        .text
        .balign 16
        move.b  (%a0), %d1              ; slot 0: 1-byte load
        .balign 16
        move.w  (%a0), %d2              ; slot 1: 2-byte load
        .balign 16
        move.l  (%a0), %d4              ; slot 2: 4-byte load
        .balign 16
        move.b  %d0, (%a1)              ; slot 3: 1-byte store
        .balign 16
        move.w  %d0, (%a1)              ; slot 4: 2-byte store
        .balign 16
        move.l  %d0, (%a1)              ; slot 5: 4-byte store
        .balign 16
