/* The shipped executable's layout for a quick start, added to the linker's
   own. Two ideas:

   - What start-up would do for the RPC and TLS libraries (protobuf, our
     generated messages, Abseil, gRPC, OpenSSL, re2, c-ares) is set aside,
     and InitLibraries (src/base/libraries.cpp) does it before their first
     use: commands that never call the API (version, help, completion of
     local words) do not pay for it.
   - What every start touches is gathered, so that the entry point
     (src/entry.S) maps it in a few calls rather than a fault per page.

   The libraries' static initialisers go to a section of their own that
   start-up does not run; InitLibraries runs them in the order start-up
   would have. */
SECTIONS
{
  .morlo_deferred_init :
  {
    PROVIDE_HIDDEN (__morlo_deferred_init_start = .);
    KEEP (*libprotobuf.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*libmorlo_api_proto.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*libabsl_*.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*libgpr.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*libgrpc.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*libgrpc++.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*libprotobuf.a:*(.init_array))
    KEEP (*libmorlo_api_proto.a:*(.init_array))
    KEEP (*libabsl_*.a:*(.init_array))
    KEEP (*libgpr.a:*(.init_array))
    KEEP (*libgrpc.a:*(.init_array))
    KEEP (*libgrpc++.a:*(.init_array))
    PROVIDE_HIDDEN (__morlo_deferred_init_end = .);
  }
}
INSERT BEFORE .init_array;

/* Likewise OpenSSL's probe of the processor, which its own piece of .init
   would run at every start. */
SECTIONS
{
  /DISCARD/ : { *libcrypto.a:*(.init) }
}
INSERT BEFORE .init;

/* Their tables of pointers (vtables, method and ASN.1 tables: some 120
   pages) go to pages of their own. Start-up would write every one of them
   to relocate it; tools/defer-relocs takes their relocations out of those
   start-up applies, and InitLibraries applies them. The pages stay in the
   read-only-after-relocation segment. */
SECTIONS
{
  .morlo_deferred_relro : ALIGN (CONSTANT (MAXPAGESIZE))
  {
    PROVIDE_HIDDEN (__morlo_deferred_relro_start = .);
    *libprotobuf.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libmorlo_api_proto.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libabsl_*.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libgpr.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libgrpc.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libgrpc++.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libupb.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libre2.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libcares.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libaddress_sorting.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libssl.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    *libcrypto.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)
    . = ALIGN (CONSTANT (MAXPAGESIZE));
    PROVIDE_HIDDEN (__morlo_deferred_relro_end = .);
  }
}
INSERT BEFORE .data.rel.ro;

/* Their writable data with pointers in it, likewise (some 10 pages). */
SECTIONS
{
  .morlo_deferred_data : ALIGN (CONSTANT (MAXPAGESIZE))
  {
    PROVIDE_HIDDEN (__morlo_deferred_data_start = .);
    *libprotobuf.a:*(.data .data.*)
    *libmorlo_api_proto.a:*(.data .data.*)
    *libabsl_*.a:*(.data .data.*)
    *libgpr.a:*(.data .data.*)
    *libgrpc.a:*(.data .data.*)
    *libgrpc++.a:*(.data .data.*)
    *libupb.a:*(.data .data.*)
    *libre2.a:*(.data .data.*)
    *libcares.a:*(.data .data.*)
    *libaddress_sorting.a:*(.data .data.*)
    *libssl.a:*(.data .data.*)
    *libcrypto.a:*(.data .data.*)
    . = ALIGN (CONSTANT (MAXPAGESIZE));
    PROVIDE_HIDDEN (__morlo_deferred_data_end = .);
  }
}
INSERT BEFORE .data;

/* Room for the second relocation table that tools/defer-relocs writes after
   the first: splitting a packed table adds a word or two. */
SECTIONS
{
  .morlo_relr_spare : { QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); }
}
INSERT AFTER .relr.dyn;


/* The code and constants every start runs and reads (the C and C++
   libraries, the allocator, the command tree), gathered so that
   morlo_entry (src/entry.S) can map them in one call rather than one page
   fault per 64 KiB. */
SECTIONS
{
  .text.morlo_start :
  {
    PROVIDE_HIDDEN (__morlo_start_text_start = .);
    *libc.a:*(.text .text.*)
    *libstdc++.a:*(.text .text.*)
    *libjemalloc.a:*(.text .text.*)
    *libmorlo_cli.a:*(.text .text.*)
    *libmorlo_client.a:*(.text .text.*)
    PROVIDE_HIDDEN (__morlo_start_text_end = .);
  }
}
INSERT BEFORE .text;

SECTIONS
{
  .rodata.morlo_start :
  {
    PROVIDE_HIDDEN (__morlo_start_rodata_start = .);
    *libc.a:*(.rodata .rodata.*)
    *libstdc++.a:*(.rodata .rodata.*)
    *libjemalloc.a:*(.rodata .rodata.*)
    *libmorlo_cli.a:*(.rodata .rodata.*)
    *libmorlo_client.a:*(.rodata .rodata.*)
    PROVIDE_HIDDEN (__morlo_start_rodata_end = .);
  }
}
INSERT AFTER .rodata;

