/* The executable's entry point on arm64: the same checks as
   entry-x86_64.S, which says why they run before the C library's _start.

   Nothing here may need relocating: addresses are taken relative to the
   program counter. */

#include "entry.h"

#define SYS_write           64
#define SYS_exit_group      94
#define SYS_prlimit64       261

        .text
        .globl  morlo_entry
        .hidden morlo_entry
        .type   morlo_entry, %function
morlo_entry:
        .cfi_startproc
        .cfi_undefined x30
        mov     x19, x0                 /* _start's argument from the kernel */
        adrp    x20, limit
        add     x20, x20, :lo12:limit
        mov     x8, #SYS_prlimit64      /* arm64 has no getrlimit */
        mov     x0, #0
        mov     x1, #RLIMIT_STACK
        mov     x2, #0
        mov     x3, x20
        svc     #0
        cbnz    x0, 3f
        ldr     x9, [x20]               /* rlim_cur */
        mov     x10, #LEAST_STACK
        cmp     x9, x10                 /* unsigned: RLIM_INFINITY is the largest */
        b.hs    3f
        adrp    x1, too_little_stack
        add     x1, x1, :lo12:too_little_stack
        mov     x2, #(too_little_stack_end - too_little_stack)
        b       4f
3:      mov     x8, #SYS_prlimit64
        mov     x0, #0
        mov     x1, #RLIMIT_AS
        mov     x2, #0
        mov     x3, x20
        svc     #0
        cbnz    x0, 1f
        ldr     x9, [x20]               /* rlim_cur */
        cmn     x9, #1                  /* RLIM_INFINITY */
        b.eq    1f
        mov     x10, #LEAST_ADDRESS_SPACE
        cmp     x9, x10
        b.hs    2f
        adrp    x1, too_little
        add     x1, x1, :lo12:too_little
        mov     x2, #(too_little_end - too_little)
4:      mov     x8, #SYS_write
        mov     x0, #2
        svc     #0
        mov     x8, #SYS_exit_group
        mov     x0, #1
        svc     #0
        /* The setting is a pointer in .bss, which no relocation touches. */
2:      adrp    x9, limited_malloc_conf
        add     x9, x9, :lo12:limited_malloc_conf
        adrp    x10, malloc_conf
        str     x9, [x10, :lo12:malloc_conf]
1:      mov     x0, x19
        b       _start
        .cfi_endproc
        .size   morlo_entry, .-morlo_entry
