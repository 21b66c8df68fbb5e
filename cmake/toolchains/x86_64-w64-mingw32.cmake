# Cross-compiles for windows/amd64 on a Debian machine (scripts/setup installs
# the compiler and builds the libraries' cache, scripts/mingw-deps):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake ...
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
