/* The executable's entry point, ahead of the C library's _start.

   Every start takes a page fault for each page of the program's own data it
   writes (relocating its tables of pointers, then .data: some 30 pages) and
   for each 64 KiB of code and constants it first runs or reads. Where a
   fault is dear (virtual machines), that is most of a start. morlo_entry
   has the kernel do them in a few calls instead (MADV_POPULATE_WRITE and
   MADV_POPULATE_READ, Linux 5.14; older kernels refuse them and the faults
   happen as before): the data, minus the pages whose relocations are
   deferred, and the code and constants gathered for start-up
   (cmake/start-layout.ld.in). Nothing here may need relocating: addresses
   are taken relative to the instruction pointer. */

#define SYS_write           1
#define SYS_getrlimit       97
#define SYS_exit_group      231
#define RLIMIT_AS           9
/* The least address space (ulimit -v) morloctl runs in, in bytes: the
   allocator's first maps, TLS, the RPC library and its threads, and the
   workers reading a list. Under less, the allocator's set-up (before any
   initialiser or main) dereferences a map it did not get, and gRPC waits for
   ever on a thread it could not start; so none of it is begun. */
#define LEAST_ADDRESS_SPACE (128 << 20)

#define MADV_POPULATE_READ  22
#define MADV_POPULATE_WRITE 23
#define SYS_madvise         28

/* madvise(from rounded down to its page, to - that, advice); the kernel
   rounds the length up to whole pages. */
        .macro  populate from, to, advice
        lea     \from(%rip), %rdi
        and     $-4096, %rdi
        lea     \to(%rip), %rsi
        sub     %rdi, %rsi
        mov     $\advice, %edx
        mov     $SYS_madvise, %eax
        syscall
        .endm

        .text
        .globl  morlo_entry
        .hidden morlo_entry
        .type   morlo_entry, @function
morlo_entry:
        .cfi_startproc
        .cfi_undefined rip
        mov     %rdx, %r12              /* _start's argument from the kernel */
        sub     $16, %rsp               /* struct rlimit */
        mov     $SYS_getrlimit, %eax
        mov     $RLIMIT_AS, %edi
        mov     %rsp, %rsi
        syscall
        test    %rax, %rax
        jnz     1f
        cmpq    $-1, (%rsp)             /* rlim_cur: RLIM_INFINITY */
        je      1f
        cmpq    $LEAST_ADDRESS_SPACE, (%rsp)
        jae     2f
        mov     $SYS_write, %eax
        mov     $2, %edi
        lea     too_little(%rip), %rsi
        mov     $too_little_end - too_little, %edx
        syscall
        mov     $SYS_exit_group, %eax
        mov     $1, %edi
        syscall
        /* Under a limit the allocator keeps to one arena. A thread given an
           arena of its own makes it on its first allocation, and where the
           map for it fails jemalloc dereferences it all the same. The
           setting is a pointer in .bss, which no relocation touches. */
2:      lea     limited_malloc_conf(%rip), %rax
        mov     %rax, malloc_conf(%rip)
1:      add     $16, %rsp
        populate __morlo_deferred_init_start, __morlo_deferred_relro_start, MADV_POPULATE_WRITE
        populate __morlo_deferred_relro_end, __morlo_deferred_data_start, MADV_POPULATE_WRITE
        populate __morlo_deferred_data_end, _edata, MADV_POPULATE_WRITE
        populate __morlo_start_text_start, __morlo_start_text_end, MADV_POPULATE_READ
        populate __morlo_start_rodata_start, __morlo_start_rodata_end, MADV_POPULATE_READ
        mov     %r12, %rdx
        jmp     _start
        .cfi_endproc
        .size   morlo_entry, .-morlo_entry

        .section .rodata
too_little:
        .ascii  "Error: the address space is limited (ulimit -v) to less than the 131072 KiB morloctl needs\n"
too_little_end:
limited_malloc_conf:
        .asciz  "narenas:1"

        .section .note.GNU-stack, "", @progbits
