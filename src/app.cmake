# The zelu program.
add_executable(zelu ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(zelu PRIVATE zelu_shell zelu_quick_ask zelu_bridge zelu_config zelu_db zelu_net zelu_platform_opener
  nlohmann_json::nlohmann_json)
