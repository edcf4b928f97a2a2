# Byte-order snippet, s390x. One access per 16-byte slot (the rest is nops):
# load address in r2, store address in r3, store value in r4; loads land in
# r5, r6, r7, r8.
        .text
        .balign 16
        llc     %r5, 0(%r2)             # slot 0: 1-byte load
        .balign 16
        llh     %r6, 0(%r2)             # slot 1: 2-byte load
        .balign 16
        llgf    %r7, 0(%r2)             # slot 2: 4-byte load
        .balign 16
        lg      %r8, 0(%r2)             # slot 3: 8-byte load
        .balign 16
        stc     %r4, 0(%r3)             # slot 4: 1-byte store
        .balign 16
        sth     %r4, 0(%r3)             # slot 5: 2-byte store
        .balign 16
        st      %r4, 0(%r3)             # slot 6: 4-byte store
        .balign 16
        stg     %r4, 0(%r3)             # slot 7: 8-byte store
        .balign 16
