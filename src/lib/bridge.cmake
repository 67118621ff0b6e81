# The command bridge: command table, argument readers, dispatcher, worker
# pool, system actions and the process-wide values.
add_library(zelu_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/answer_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/invoke.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_pool.cpp)
# Libraries whose commands stand in the table; none of them links back.
target_link_libraries(zelu_bridge PUBLIC zelu_core zelu_file_drop zelu_window_commands
                      zelu_screenshot zelu_shortcuts zelu_db zelu_ask_ai zelu_net Threads::Threads)
