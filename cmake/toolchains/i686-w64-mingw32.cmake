# Cross-compiles for windows/386 on a Debian machine, as the x86-64 file does
# for windows/amd64: scripts/setup installs the mingw-w64 compiler (posix
# threads) and cross-builds the static libraries into the cache below
# (scripts/mingw-deps i686).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake ...
# protoc and the gRPC plugin run on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MORLO_MINGW_HOST i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MORLO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORLO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MORLO_MINGW_HOST}-windres)

set(MORLO_MINGW_ROOT /var/cache/morloctl-build/mingw-i686 CACHE PATH "the cross-built libraries")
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
