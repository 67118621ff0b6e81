# Screen capture: root window pixels over MIT-SHM or XGetImage, monitors from RandR.
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
add_library(zelu_platform_screen_capture STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_screen_capture.cpp)
target_link_libraries(zelu_platform_screen_capture
  PUBLIC zelu_core
  PRIVATE zelu_platform_x11 PkgConfig::XEXT PkgConfig::XRANDR)
