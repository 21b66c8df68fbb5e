/* The executable's entry point, ahead of the C library's _start.

   Every start takes a page fault for each page of the program's own data it
   writes (relocating its tables of pointers, then .data: some 40 pages) and
   for each 64 KiB of code and constants it first runs or reads. Where a
   fault is dear (virtual machines), that is most of a start. morlo_entry
   has the kernel do them in a few calls instead (MADV_POPULATE_WRITE and
   MADV_POPULATE_READ, Linux 5.14; older kernels refuse them and the faults
   happen as before): the data, minus the pages whose relocations are
   deferred, and the code and constants gathered for start-up
   (cmake/start-layout.ld). Nothing here may need relocating: addresses
   are taken relative to the instruction pointer. */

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
