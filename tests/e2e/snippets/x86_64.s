# Byte-order snippet, x86-64. One access per 16-byte slot (the rest is nops),
# run one slot at a time: load address in rsi, store address in rdi, store
# value in rdx; loads land in rax, rbx, rcx, r8.
        .text
        .balign 16
        movzbl  (%rsi), %eax            # slot 0: 1-byte load
        .balign 16
        movzwl  (%rsi), %ebx            # slot 1: 2-byte load
        .balign 16
        movl    (%rsi), %ecx            # slot 2: 4-byte load
        .balign 16
        movq    (%rsi), %r8             # slot 3: 8-byte load
        .balign 16
        movb    %dl, (%rdi)             # slot 4: 1-byte store
        .balign 16
        movw    %dx, (%rdi)             # slot 5: 2-byte store
        .balign 16
        movl    %edx, (%rdi)            # slot 6: 4-byte store
        .balign 16
        movq    %rdx, (%rdi)            # slot 7: 8-byte store
        .balign 16
