# Third-party libraries are linked from their static archives so that the
# shipped binary needs nothing beyond the C library.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Libraries that are part of glibc or must stay shared.
set(MORLO_SYSTEM_LIBS pthread dl m rt c)

# morlo_static_library(<target> <name>...): an INTERFACE target linking lib<name>.a for each name.
function(morlo_static_archives out)
  set(paths)
  foreach(name IN LISTS ARGN)
    if(name IN_LIST MORLO_SYSTEM_LIBS)
      list(APPEND paths ${name})
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "MORLO_ARCHIVE_${name}" var)
    find_library(${var} NAMES lib${name}.a)
    if(NOT ${var})
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${name}.a
                      OUTPUT_VARIABLE candidate OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${candidate}" AND EXISTS "${candidate}")
        set(${var} ${candidate} CACHE FILEPATH "" FORCE)
      else()
        message(FATAL_ERROR "static archive lib${name}.a not found")
      endif()
    endif()
    list(APPEND paths ${${var}})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# morlo_static_package(<target> <pkg-config module>): the module's --static
# link line resolved to archive paths, its include flags kept.
function(morlo_static_package target module)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs ${module}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config module ${module} not found")
  endif()
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --cflags-only-I ${module}
                  OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(names)
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-l(.+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  # Keep the last occurrence of each archive: that order satisfies every user.
  list(REVERSE names)
  list(REMOVE_DUPLICATES names)
  list(REVERSE names)
  morlo_static_archives(paths ${names})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${paths} Threads::Threads ${CMAKE_DL_LIBS})
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  foreach(flag IN LISTS cflags)
    string(REGEX REPLACE "^-I" "" dir "${flag}")
    target_include_directories(${target} SYSTEM INTERFACE ${dir})
  endforeach()
endfunction()

if(WIN32)
  # The cross-built libraries of the cache (scripts/mingw-deps), through their
  # CMake packages: their pkg-config files miss the Windows system libraries.
  find_package(OpenSSL REQUIRED)
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(c-ares CONFIG REQUIRED)
  find_package(protobuf CONFIG REQUIRED)
  find_package(gRPC CONFIG REQUIRED)
  foreach(dep yaml openssl cares zlib grpcpp protobuf)
    add_library(dep_${dep} INTERFACE)
  endforeach()
  target_link_libraries(dep_yaml INTERFACE ${MORLO_MINGW_ROOT}/lib/libyaml.a)
  target_compile_definitions(dep_yaml INTERFACE YAML_DECLARE_STATIC)
  target_include_directories(dep_yaml SYSTEM INTERFACE ${MORLO_MINGW_ROOT}/include)
  # The system's certificate stores and its sockets.
  target_link_libraries(dep_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
  # After the archive wherever it goes, also where the platform's certificate
  # stores need crypt32 too.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES crypt32 ws2_32 bcrypt)
  target_link_libraries(dep_cares INTERFACE c-ares::cares_static iphlpapi ws2_32)
  target_link_libraries(dep_zlib INTERFACE ZLIB::ZLIB)
  target_link_libraries(dep_grpcpp INTERFACE gRPC::grpc++)
  target_link_libraries(dep_protobuf INTERFACE protobuf::libprotobuf)
  # Header-only, the build machine's versions (linked into the cache).
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  add_library(Boost::headers INTERFACE IMPORTED)
  set(Boost_FOUND TRUE)
else()
  morlo_static_package(dep_yaml yaml-0.1)
  morlo_static_package(dep_openssl openssl)
  morlo_static_package(dep_cares libcares)
  morlo_static_package(dep_zlib zlib)
  morlo_static_package(dep_grpcpp grpc++)
  morlo_static_package(dep_protobuf protobuf)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(Boost 1.74 REQUIRED)
endif()
