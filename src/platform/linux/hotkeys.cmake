# System-wide shortcuts: passive key grabs on the X root window, read on the
# GLib main loop.
pkg_check_modules(HOTKEYS_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_library(zelu_platform_hotkeys STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_hotkeys.cpp)
target_link_libraries(zelu_platform_hotkeys
  PUBLIC zelu_core
  PRIVATE zelu_platform_x11 PkgConfig::HOTKEYS_GLIB)
