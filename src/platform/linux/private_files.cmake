# Per-user temporary folders and exclusive file creation.
add_library(zelu_platform_files STATIC ${CMAKE_CURRENT_LIST_DIR}/private_files_linux.cpp)
target_link_libraries(zelu_platform_files PUBLIC zelu_core)
