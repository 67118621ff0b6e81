# Global shortcuts: the accelerator grammar, registration, quick ask.
add_library(zelu_shortcuts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accelerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/global_shortcuts.cpp)
target_link_libraries(zelu_shortcuts PUBLIC zelu_core)
