# The current selection: PRIMARY through the GTK clipboard, else the copy
# chord through XTest and the CLIPBOARD.
pkg_check_modules(SELECTION_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 x11 xtst)
add_library(zelu_platform_selection STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk_selection.cpp)
target_link_libraries(zelu_platform_selection PRIVATE PkgConfig::SELECTION_GTK Threads::Threads)
