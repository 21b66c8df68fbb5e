/* The executable's entry point, ahead of the C library's _start, for what
   must happen before anything allocates: the allocator's set-up runs inside
   the C library's own start-up, before any initialiser or main.

   The least address space (ulimit -v) morloctl runs in is checked here.
   Under less, the allocator's set-up dereferences a map it did not get, and
   gRPC waits for ever on a thread it could not start; so none of it is
   begun. Under any limit above that, the allocator keeps to one arena: a
   thread given an arena of its own makes it on its first allocation, and
   where the map for it fails jemalloc dereferences it all the same.

   Nothing here may need relocating (start-up has not relocated the program
   yet): addresses are taken relative to the instruction pointer. */

#include "entry.h"

#define SYS_write           1
#define SYS_getrlimit       97
#define SYS_exit_group      231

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
        /* The setting is a pointer in .bss, which no relocation touches. */
2:      lea     limited_malloc_conf(%rip), %rax
        mov     %rax, malloc_conf(%rip)
1:      add     $16, %rsp
        mov     %r12, %rdx
        jmp     _start
        .cfi_endproc
        .size   morlo_entry, .-morlo_entry
