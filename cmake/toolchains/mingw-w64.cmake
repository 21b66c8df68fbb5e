# What the two Windows toolchain files share; each sets the processor first:
#   set(CMAKE_SYSTEM_PROCESSOR x86_64 or i686) and include(.../mingw-w64.cmake)
# The compiler is Debian's mingw-w64 (posix threads); the static libraries are
# those scripts/mingw-deps cross-built from Debian's sources into the cache.
# protoc and the gRPC plugin run on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(MORLO_MINGW_HOST ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${MORLO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORLO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MORLO_MINGW_HOST}-windres)

set(MORLO_MINGW_ROOT /var/cache/morloctl-build/mingw-${CMAKE_SYSTEM_PROCESSOR} CACHE PATH "the cross-built libraries")
set(CMAKE_FIND_ROOT_PATH ${MORLO_MINGW_ROOT} /usr/${MORLO_MINGW_HOST})
set(CMAKE_PREFIX_PATH ${MORLO_MINGW_ROOT})

# pkg-config reads the cache's modules only.
set(ENV{PKG_CONFIG_LIBDIR} ${MORLO_MINGW_ROOT}/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Programs from the build machine; libraries and headers for the target only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
