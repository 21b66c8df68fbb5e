# The self-update's signature check (update_bench), and the server that
# bench/update runs whole updates against.
add_executable(update_bench ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp)
target_link_libraries(update_bench PRIVATE morlo_update_standin benchmark::benchmark)
target_compile_definitions(update_bench PRIVATE MORLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_executable(bench_update_server ${CMAKE_CURRENT_LIST_DIR}/update_server_main.cpp)
target_link_libraries(bench_update_server PRIVATE morlo_update_standin)
