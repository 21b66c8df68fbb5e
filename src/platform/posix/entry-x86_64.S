/* The executable's entry point, ahead of the C library's _start, for what
   must happen before anything allocates: the allocator's set-up runs inside
   the C library's own start-up, before any initialiser or main.

   The least stack (ulimit -s) and address space (ulimit -v) morloctl runs
   in are checked here. Under less, start-up overflows the stack, or the
   allocator's set-up dereferences a map it did not get; so none of it is
   begun. Under any limit on the address space above that, the allocator
   keeps to one arena: a thread given an arena of its own makes it on its
   first allocation, and where the map for it fails jemalloc dereferences it
   all the same.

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
        mov     $SYS_getrlimit, %eax
        mov     $RLIMIT_STACK, %edi
        lea     limit(%rip), %rsi
        syscall
        test    %rax, %rax
        jnz     3f
        /* Unsigned: RLIM_INFINITY is the largest. */
        cmpq    $LEAST_STACK, limit(%rip)       /* rlim_cur */
        jae     3f
        lea     too_little_stack(%rip), %rsi
        mov     $too_little_stack_end - too_little_stack, %edx
        jmp     4f
3:      mov     $SYS_getrlimit, %eax
        mov     $RLIMIT_AS, %edi
        lea     limit(%rip), %rsi
        syscall
        test    %rax, %rax
        jnz     1f
        cmpq    $-1, limit(%rip)                /* rlim_cur: RLIM_INFINITY */
        je      1f
        cmpq    $LEAST_ADDRESS_SPACE, limit(%rip)
        jae     2f
        lea     too_little(%rip), %rsi
        mov     $too_little_end - too_little, %edx
4:      mov     $SYS_write, %eax
        mov     $2, %edi
        syscall
        mov     $SYS_exit_group, %eax
        mov     $1, %edi
        syscall
        /* The setting is a pointer in .bss, which no relocation touches. */
2:      lea     limited_malloc_conf(%rip), %rax
        mov     %rax, malloc_conf(%rip)
1:      mov     %r12, %rdx
        jmp     _start
        .cfi_endproc
        .size   morlo_entry, .-morlo_entry
