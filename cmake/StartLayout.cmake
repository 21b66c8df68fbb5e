# The shipped program's start-up layout: the RPC and TLS libraries'
# relocations and static initialisers applied and run on first use rather
# than at every start (cmake/start-layout.ld.in, tools/start-layout,
# src/base/libraries.h).
# Off, the program is linked as any static-pie program and sets everything
# up at start-up; InitLibraries then does nothing.
option(MORLO_START_LAYOUT "Link morloctl with the start-up layout" ON)

# The libraries whose set-up waits for first use, in link order, and the
# others the link takes, set up at start-up as usual. Names are lib<name>.a,
# shell patterns allowed; check-layout fails the build when one matches no
# archive of the link, or when the link takes an archive neither list names.
set(MORLO_DEFERRED_LIBRARIES morlo_api_proto grpc++ grpc address_sorting re2 upb cares gpr absl_* protobuf ssl
    crypto)
set(MORLO_EARLY_LIBRARIES morlo_client morlo_cli morlo_cli_shell morlo_api morlo_auth morlo_printers morlo_resources
    morlo_yaml morlo_updater morlo_record morlo_net morlo_base yaml z jemalloc c stdc++ gcc gcc_eh)
# What differs by processor: GNU ld 2.40 packs relative relocations (DT_RELR)
# for x86-64 only (defer-relocs splits either kind of table), and there
# libm.a names libm-<version>.a and libmvec.a.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(MORLO_PACKED_RELOCS ON)
  list(APPEND MORLO_EARLY_LIBRARIES m-*)
else()
  set(MORLO_PACKED_RELOCS OFF)
  list(APPEND MORLO_EARLY_LIBRARIES m)
endif()
# The initialiser priorities these libraries use. A normal link runs
# initialisers by priority across all libraries, then in link order;
# check-layout fails the build when one is missing here or out of order.
set(MORLO_DEFERRED_INIT_PRIORITIES 00101 00102)

# The tools run on the build machine: built for it when cross-compiling.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(host_tools ${CMAKE_BINARY_DIR}/start-layout-tools)
  ExternalProject_Add(start-layout-tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/start-layout
    BINARY_DIR ${host_tools}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
               -DCMAKE_TOOLCHAIN_FILE= -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    INSTALL_COMMAND ""
    # Its own build decides what changed: rebuilt after a change to the tools.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${host_tools}/defer-relocs ${host_tools}/check-layout)
  set(MORLO_DEFER_RELOCS ${host_tools}/defer-relocs)
  set(MORLO_CHECK_LAYOUT ${host_tools}/check-layout)
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/start-layout ${CMAKE_BINARY_DIR}/tools/start-layout)
  set(MORLO_DEFER_RELOCS $<TARGET_FILE:defer-relocs>)
  set(MORLO_CHECK_LAYOUT $<TARGET_FILE:check-layout>)
endif()

# morlo_start_layout(<target>): links the executable with the layout.
function(morlo_start_layout target)
  set(DEFERRED_INIT_ARRAYS "")
  set(DEFERRED_RELRO "")
  foreach(priority ${MORLO_DEFERRED_INIT_PRIORITIES})
    foreach(library ${MORLO_DEFERRED_LIBRARIES})
      string(APPEND DEFERRED_INIT_ARRAYS "    KEEP (*lib${library}.a:*(.init_array.${priority}))\n")
    endforeach()
  endforeach()
  foreach(library ${MORLO_DEFERRED_LIBRARIES})
    string(APPEND DEFERRED_INIT_ARRAYS "    KEEP (*lib${library}.a:*(.init_array))\n")
    string(APPEND DEFERRED_RELRO "    *lib${library}.a:*(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*)\n")
  endforeach()
  set(RELR_SPARE "")
  if(MORLO_PACKED_RELOCS)
    # Room for the second table that defer-relocs writes after the first:
    # splitting a packed table adds a few words.
    string(CONCAT RELR_SPARE "SECTIONS\n{\n"
           "  .morlo_relr_spare : { QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); QUAD (0); }\n"
           "}\nINSERT AFTER .relr.dyn;")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/start-layout.ld)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/start-layout.ld.in ${script} @ONLY)

  set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS -Wl,-T,${script} -Wl,-Map=${map})
  set_property(TARGET ${target} PROPERTY LINK_DEPENDS ${script})
  if(CMAKE_CROSSCOMPILING)
    add_dependencies(${target} start-layout-tools)
  else()
    add_dependencies(${target} defer-relocs check-layout)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${MORLO_CHECK_LAYOUT} ${map} "${MORLO_DEFERRED_LIBRARIES}" "${MORLO_EARLY_LIBRARIES}"
    COMMAND ${MORLO_DEFER_RELOCS} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
