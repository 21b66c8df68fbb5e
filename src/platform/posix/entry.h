/* Shared by the entry points (src/platform/posix/entry-<processor>.S), included first:
   the least stack and address space morloctl runs in, what it says under
   less, and the allocator's setting under any limit above that. */

#define RLIMIT_STACK        3
#define RLIMIT_AS           9
/* In bytes: start-up takes about 28 KiB (the allocator's set-up the most)
   before main moves to a stack of its own (src/platform/posix/resource_limits.h), and the
   kernel lets arguments and environment take up to a quarter of the limit. */
#define LEAST_STACK         (64 << 10)
/* In bytes: the allocator's first maps, TLS, the RPC library and its
   threads, and the workers reading a list. */
#define LEAST_ADDRESS_SPACE (128 << 20)

        .section .rodata
too_little_stack:
        .ascii  "Error: the stack is limited (ulimit -s) to less than the 64 KiB morloctl needs\n"
too_little_stack_end:
too_little:
        .ascii  "Error: the address space is limited (ulimit -v) to less than the 131072 KiB morloctl needs\n"
too_little_end:
limited_malloc_conf:
        .asciz  "narenas:1"

/* The struct rlimit the checks read into: not on the stack, which may have
   no room left below the kernel's arguments (ulimit -s 8). */
        .section .bss
        .balign 8
limit:
        .zero   16

        .section .note.GNU-stack, "", @progbits
