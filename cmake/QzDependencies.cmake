# Every outside library the project builds on, found here once (Debian
# packages, installed by scripts/install-deps). Targets link the imported
# targets named here; nothing else calls find_package or pkg-config.

find_package(Threads REQUIRED)

if(QZ_WINDOWS)
  include(${CMAKE_CURRENT_LIST_DIR}/QzWindowsDependencies.cmake)
  return()
endif()

if(QZ_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

find_package(PkgConfig REQUIRED)
find_package(CLI11 CONFIG REQUIRED)     # CLI11::CLI11  command lines
find_package(utf8cpp CONFIG REQUIRED)   # utf8cpp       UTF-8 (<utf8.h>)
find_package(spdlog REQUIRED)           # spdlog::spdlog  the toolkit's log
find_package(fmt REQUIRED)              # fmt::fmt
find_package(pugixml REQUIRED)          # pugixml::pugixml  .xlsx parts
find_package(nlohmann_json REQUIRED)    # nlohmann_json::nlohmann_json  JSON (inspect, qzflash's logs)
add_library(qz_json INTERFACE)                                   # qz_json  nlohmann-json, header-only
target_link_libraries(qz_json INTERFACE nlohmann_json::nlohmann_json)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)       # PkgConfig::LIBZIP  .xlsx packages
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)    # PkgConfig::MPG123  voice prompts

# The forms the toolkit links, so that qzkit starts on the C library alone
# (each shared library mapped at start costs about as much as the rest of
# start-up): the C++ libraries linked in (spdlog and fmt header-only, the
# static pugixml, the C++ runtime: see toolkit/CMakeLists.txt), and
# the C libraries only one subcommand needs opened when first used
# (common/on_demand_library.h), so only their headers here.
add_library(qz_spdlog INTERFACE)                                 # qz_spdlog  spdlog and fmt, header-only
get_target_property(qz_spdlog_include spdlog::spdlog_header_only INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(qz_spdlog SYSTEM INTERFACE ${qz_spdlog_include})
target_compile_definitions(qz_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(qz_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)

add_library(qz_libzip_header INTERFACE)                          # qz_libzip_header  <zip.h> only
target_include_directories(qz_libzip_header SYSTEM INTERFACE ${LIBZIP_INCLUDE_DIRS})
target_compile_options(qz_libzip_header INTERFACE ${LIBZIP_CFLAGS_OTHER})
add_library(qz_mpg123_header INTERFACE)                          # qz_mpg123_header  <mpg123.h> only
target_include_directories(qz_mpg123_header SYSTEM INTERFACE ${MPG123_INCLUDE_DIRS})
target_compile_options(qz_mpg123_header INTERFACE ${MPG123_CFLAGS_OTHER})
