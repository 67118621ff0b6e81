# Desktop shell above the platform layer: start-up pieces, set-up, tray menu,
# window helpers and window commands.
# The window commands stand in the command table, so they link nothing of
# the bridge.
add_library(zelu_window_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/window_commands.cpp)
target_link_libraries(zelu_window_commands PUBLIC nlohmann_json::nlohmann_json Threads::Threads)

add_library(zelu_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/handover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start_up.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_menu.cpp)
target_link_libraries(zelu_shell PUBLIC zelu_window_commands zelu_bridge zelu_platform_shell
  nlohmann_json::nlohmann_json Threads::Threads)
