/* Shared by the entry points (src/entry-<processor>.S), included first:
   the least address space morloctl runs in, what it says under less, and
   the allocator's setting under any limit above that. */

#define RLIMIT_AS           9
/* In bytes: the allocator's first maps, TLS, the RPC library and its
   threads, and the workers reading a list. */
#define LEAST_ADDRESS_SPACE (128 << 20)

        .section .rodata
too_little:
        .ascii  "Error: the address space is limited (ulimit -v) to less than the 131072 KiB morloctl needs\n"
too_little_end:
limited_malloc_conf:
        .asciz  "narenas:1"

        .section .note.GNU-stack, "", @progbits
