! Byte-order snippet, SPARC V8. One access per 16-byte slot (the rest is
! nops): load address in %o0, store address in %o1, store value in %o2 (and
! %o3 for the doubleword); loads land in %l1, %l2, %l3 and %l4:%l5.
        .text
        .balign 16
        ldub    [%o0], %l1              ! slot 0: 1-byte load
        .balign 16
        lduh    [%o0], %l2              ! slot 1: 2-byte load
        .balign 16
        ld      [%o0], %l3              ! slot 2: 4-byte load
        .balign 16
        ldd     [%o0], %l4              ! slot 3: 8-byte load
        .balign 16
        stb     %o2, [%o1]              ! slot 4: 1-byte store
        .balign 16
        sth     %o2, [%o1]              ! slot 5: 2-byte store
        .balign 16
        st      %o2, [%o1]              ! slot 6: 4-byte store
        .balign 16
        std     %o2, [%o1]              ! slot 7: 8-byte store
        .balign 16
