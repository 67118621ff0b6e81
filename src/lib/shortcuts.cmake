# Global shortcuts: the accelerator grammar, registration from the settings.
add_library(zelu_shortcuts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accelerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/global_shortcuts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcut_settings.cpp)
target_link_libraries(zelu_shortcuts PUBLIC zelu_core zelu_db)

# Quick ask and the set-up of the shortcuts on the desktop.
add_library(zelu_quick_ask STATIC ${CMAKE_CURRENT_LIST_DIR}/quick_ask.cpp)
target_link_libraries(zelu_quick_ask PUBLIC zelu_shortcuts zelu_window_commands
  zelu_platform_hotkeys zelu_platform_selection Threads::Threads)
