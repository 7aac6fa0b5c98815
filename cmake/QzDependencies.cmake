# Every outside library the project builds on, found here once (Debian
# packages, installed by scripts/install-deps). Targets link the imported
# targets named here; nothing else calls find_package or pkg-config.

if(QZ_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# nlohmann-json (header-only): qz_json. The Windows cross build takes the same
# headers through a folder of their own, so that no other Linux header is seen.
add_library(qz_json INTERFACE)
if(QZ_WINDOWS)
  find_path(QZ_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(qz_json_dir ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${qz_json_dir})
  file(CREATE_LINK ${QZ_JSON_INCLUDE}/nlohmann ${qz_json_dir}/nlohmann SYMBOLIC)
  target_include_directories(qz_json SYSTEM INTERFACE ${qz_json_dir})
else()
  find_package(nlohmann_json REQUIRED)
  target_link_libraries(qz_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# A Windows build carries the flasher only, which needs none of the rest.
if(QZ_WINDOWS)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(CLI11 CONFIG REQUIRED)     # CLI11::CLI11  command lines
find_package(utf8cpp CONFIG REQUIRED)   # utf8cpp       UTF-8 (<utf8.h>)
find_package(spdlog REQUIRED)           # spdlog::spdlog  the toolkit's log
find_package(fmt REQUIRED)              # fmt::fmt
find_package(pugixml REQUIRED)          # pugixml::pugixml  .xlsx parts
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)       # PkgConfig::LIBZIP  .xlsx packages
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)           # PkgConfig::INIH  make-firmware's ini file
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)    # PkgConfig::MPG123  voice prompts

# The forms the toolkit links, so that qzkit starts on the C library alone
# (each shared library mapped at start costs about as much as the rest of
# start-up): the C++ libraries linked in (spdlog and fmt header-only, the
# static pugixml and inih, the C++ runtime: see toolkit/CMakeLists.txt), and
# the C libraries only one subcommand needs opened when first used
# (common/on_demand_library.h), so only their headers here.
find_package(Threads REQUIRED)
add_library(qz_spdlog INTERFACE)                                 # qz_spdlog  spdlog and fmt, header-only
get_target_property(qz_spdlog_include spdlog::spdlog_header_only INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(qz_spdlog SYSTEM INTERFACE ${qz_spdlog_include})
target_compile_definitions(qz_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(qz_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)

find_library(QZ_INIH_STATIC NAMES libinih.a REQUIRED)
add_library(qz_inih INTERFACE)                                   # qz_inih  static inih
target_include_directories(qz_inih SYSTEM INTERFACE ${INIH_INCLUDE_DIRS})
target_link_libraries(qz_inih INTERFACE ${QZ_INIH_STATIC})

add_library(qz_libzip_header INTERFACE)                          # qz_libzip_header  <zip.h> only
target_include_directories(qz_libzip_header SYSTEM INTERFACE ${LIBZIP_INCLUDE_DIRS})
target_compile_options(qz_libzip_header INTERFACE ${LIBZIP_CFLAGS_OTHER})
add_library(qz_mpg123_header INTERFACE)                          # qz_mpg123_header  <mpg123.h> only
target_include_directories(qz_mpg123_header SYSTEM INTERFACE ${MPG123_INCLUDE_DIRS})
target_compile_options(qz_mpg123_header INTERFACE ${MPG123_CFLAGS_OTHER})
