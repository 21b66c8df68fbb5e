# Authenticate on a valid token cache entry: the path taken before every API call.
if(NOT TARGET benchmark::benchmark)
  find_package(benchmark REQUIRED)
endif()
add_executable(auth_bench ${CMAKE_CURRENT_LIST_DIR}/auth_bench.cpp)
target_link_libraries(auth_bench PRIVATE morlo_auth benchmark::benchmark)
