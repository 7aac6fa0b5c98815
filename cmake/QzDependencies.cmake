# Every outside library the project builds on, found here once (Debian
# packages, installed by scripts/install-deps). Targets link the imported
# targets named here; nothing else calls find_package or pkg-config.

if(QZ_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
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
