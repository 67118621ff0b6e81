# Linux backend of the data store's platform needs: the data folder and file
# writing (POSIX) and key protection through the Secret Service (libsecret).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_library(zelu_platform_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_key_protection.cpp)
target_link_libraries(zelu_platform_store PUBLIC zelu_core PkgConfig::SQLITE3
                      PRIVATE PkgConfig::LIBSECRET)
