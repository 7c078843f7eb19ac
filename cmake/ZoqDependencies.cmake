# Every third-party dependency of the project, found once here so that library
# CMakeLists files only name the imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Standalone Asio is header-only; Debian ships no CMake package for it.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(zoq_asio INTERFACE)
target_include_directories(zoq_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(zoq_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(zoq_asio INTERFACE Threads::Threads)

if(ZOQ_BUILD_DESKTOP)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
endif()

if(ZOQ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZOQ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
