# Default-handler launches (GIO) and detached program starts.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(zelu_platform_opener STATIC ${CMAKE_CURRENT_LIST_DIR}/opener_linux.cpp)
target_link_libraries(zelu_platform_opener PUBLIC zelu_core PRIVATE PkgConfig::GIO)
