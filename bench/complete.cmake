# The bare gRPC client that bench/complete measures morloctl against.
add_executable(bare_client bare_client.cpp)
target_link_libraries(bare_client PRIVATE morlo_api_proto)
if(NOT MORLO_SANITIZE)
  target_link_libraries(bare_client PRIVATE ${jemalloc_archive})
endif()
