# The desktop shell on Linux: GTK windows with WebKitGTK web views, the page
# bridge, the tray (StatusNotifierItem), single instance, start at login.
pkg_check_modules(ZELU_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(ZELU_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(ZELU_INDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

add_library(zelu_platform_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shell/asset_scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/autostart_xdg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/file_drag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/gdk_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/gtk_web_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/gtk_web_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/held_replies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/main_loop_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/main_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/navigation_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/origin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/page_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/page_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/script_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/single_instance_unix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/tray_appindicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/web_process_recovery.cpp)
target_link_libraries(zelu_platform_shell
  PUBLIC zelu_core Threads::Threads nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::ZELU_GTK PkgConfig::ZELU_WEBKIT PkgConfig::ZELU_INDICATOR)
# The toolkit headers warn under -Wpedantic; they are not ours to fix.
target_include_directories(zelu_platform_shell SYSTEM PRIVATE
  ${ZELU_GTK_INCLUDE_DIRS} ${ZELU_WEBKIT_INCLUDE_DIRS} ${ZELU_INDICATOR_INCLUDE_DIRS})
