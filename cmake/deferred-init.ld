/* The static initialisers of the RPC libraries (protobuf, our generated
   messages, Abseil, gRPC) go to a section of their own that start-up does
   not run: InitLibraries (src/base/libraries.cpp) runs them, in the order
   start-up would have, before the first use. Commands that never call the
   API (version, help, completion of local words) do not pay for them. */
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
