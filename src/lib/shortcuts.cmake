# Global shortcuts: the accelerator grammar, registration from the settings,
# quick ask.
add_library(zelu_shortcuts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accelerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/global_shortcuts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcut_settings.cpp)
target_link_libraries(zelu_shortcuts PUBLIC zelu_core zelu_db)
