# Byte-order snippet, 32-bit x86. One access per 16-byte slot (the rest is
# nops): load address in esi, store address in edi, store value in edx;
# loads land in eax, ebx, ecx. No 64-bit general-register load exists here.
        .text
        .balign 16
        movzbl  (%esi), %eax            # slot 0: 1-byte load
        .balign 16
        movzwl  (%esi), %ebx            # slot 1: 2-byte load
        .balign 16
        movl    (%esi), %ecx            # slot 2: 4-byte load
        .balign 16
        movb    %dl, (%edi)             # slot 3: 1-byte store
        .balign 16
        movw    %dx, (%edi)             # slot 4: 2-byte store
        .balign 16
        movl    %edx, (%edi)            # slot 5: 4-byte store
        .balign 16
