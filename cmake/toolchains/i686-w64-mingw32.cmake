# Cross-compiles for windows/386 on a Debian machine (scripts/setup installs
# the compiler and builds the libraries' cache, scripts/mingw-deps i686):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake ...
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
