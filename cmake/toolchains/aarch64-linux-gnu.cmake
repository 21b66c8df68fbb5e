# Cross-compiles for linux/arm64 on a Debian machine (scripts/setup installs
# g++-aarch64-linux-gnu and the :arm64 development packages):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake ...
# protoc and the gRPC plugin run on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The C library comes from libc6-dev:arm64, the same version as the build
# machine's (with its security fixes), rather than the cross package's older
# copy: -B takes the start files and libc.a from the multiarch directory.
set(CMAKE_C_FLAGS_INIT "-B/usr/lib/aarch64-linux-gnu/")
set(CMAKE_CXX_FLAGS_INIT "-B/usr/lib/aarch64-linux-gnu/")
set(CMAKE_ASM_FLAGS_INIT "-B/usr/lib/aarch64-linux-gnu/")

# pkg-config reads the arm64 modules only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# jemalloc's arm64 archive cannot be installed beside the build machine's:
# scripts/setup unpacks it here.
set(MORLO_CROSS_EXTRA_ROOT /var/cache/morloctl-build/arm64)
list(APPEND CMAKE_LIBRARY_PATH ${MORLO_CROSS_EXTRA_ROOT}/usr/lib/aarch64-linux-gnu)

# Programs from the build machine; libraries and headers for the target only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
