/* The executable's entry point, ahead of the C library's _start.

   Start-up writes some 60 pages of the program's own data (relocations of
   its tables of pointers, then .data), one page fault each. morlo_entry has
   the kernel make those pages private in one call (MADV_POPULATE_WRITE,
   Linux 5.14; older kernels refuse it and the faults happen as before).
   The pages whose relocations are deferred (cmake/deferred-init.ld) are
   left alone. Nothing here may need relocating: addresses are taken
   relative to the instruction pointer. */

        .text
        .globl  morlo_entry
        .hidden morlo_entry
        .type   morlo_entry, @function
morlo_entry:
        .cfi_startproc
        .cfi_undefined rip
        mov     %rdx, %r12              /* _start's argument from the kernel */

        lea     __morlo_deferred_init_start(%rip), %rdi
        and     $-4096, %rdi
        lea     __morlo_deferred_relro_start(%rip), %rsi
        sub     %rdi, %rsi
        mov     $23, %edx               /* MADV_POPULATE_WRITE */
        mov     $28, %eax               /* madvise */
        syscall

        lea     __morlo_deferred_relro_end(%rip), %rdi
        lea     _edata(%rip), %rsi
        add     $4095, %rsi
        and     $-4096, %rsi
        sub     %rdi, %rsi
        mov     $23, %edx
        mov     $28, %eax
        syscall

        lea     __morlo_start_text_start(%rip), %rdi
        and     $-4096, %rdi
        lea     __morlo_start_text_end(%rip), %rsi
        sub     %rdi, %rsi
        mov     $22, %edx               /* MADV_POPULATE_READ */
        mov     $28, %eax
        syscall

        lea     __morlo_start_rodata_start(%rip), %rdi
        and     $-4096, %rdi
        lea     __morlo_start_rodata_end(%rip), %rsi
        sub     %rdi, %rsi
        mov     $22, %edx
        mov     $28, %eax
        syscall

        mov     %r12, %rdx
        jmp     _start
        .cfi_endproc
        .size   morlo_entry, .-morlo_entry

        .section .note.GNU-stack, "", @progbits
