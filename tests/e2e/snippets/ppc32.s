# Byte-order snippet, 32-bit PowerPC. One access per 16-byte slot (the rest
# is nops): load address in r3, store address in r4, store value in r5; loads
# land in r6, r7, r8.
        .text
        .balign 16
        lbz     6, 0(3)                 # slot 0: 1-byte load
        .balign 16
        lhz     7, 0(3)                 # slot 1: 2-byte load
        .balign 16
        lwz     8, 0(3)                 # slot 2: 4-byte load
        .balign 16
        stb     5, 0(4)                 # slot 3: 1-byte store
        .balign 16
        sth     5, 0(4)                 # slot 4: 2-byte store
        .balign 16
        stw     5, 0(4)                 # slot 5: 4-byte store
        .balign 16
