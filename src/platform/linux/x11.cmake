# Pieces shared by the X11 backends (error trapping).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_library(zelu_platform_x11 STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_error_trap.cpp)
target_link_libraries(zelu_platform_x11 PUBLIC PkgConfig::X11 Threads::Threads)
