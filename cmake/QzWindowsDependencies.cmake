# The outside libraries of the Windows (MinGW-w64) build, as the same targets
# that the Linux build defines: header-only libraries from the Debian -dev
# packages' headers, zlib from libz-mingw-w64-dev, and libzip, libmpg123,
# pugixml and GoogleTest as built by scripts/windows-deps, all linked in
# statically.
set(QZ_WINDOWS_DEPS "" CACHE PATH "Folder of the Windows libraries (printed by scripts/windows-deps)")
if(NOT QZ_WINDOWS_DEPS OR NOT EXISTS ${QZ_WINDOWS_DEPS}/lib/libzip.a)
  message(FATAL_ERROR "QZ_WINDOWS_DEPS: run scripts/windows-deps and pass -DQZ_WINDOWS_DEPS=<the folder it prints>")
endif()

# The host's header-only libraries, each folder on its own: /usr/include as a
# whole would hide the MinGW C headers.
set(qz_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir CLI spdlog fmt nlohmann utf8cpp)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps")
  endif()
  file(MAKE_DIRECTORY ${qz_host_headers})
  file(CREATE_LINK /usr/include/${dir} ${qz_host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${qz_host_headers})
add_library(utf8cpp INTERFACE IMPORTED)
target_include_directories(utf8cpp SYSTEM INTERFACE ${qz_host_headers}/utf8cpp)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${qz_host_headers})
add_library(qz_json INTERFACE)
target_link_libraries(qz_json INTERFACE nlohmann_json::nlohmann_json)
add_library(fmt::fmt-header-only INTERFACE IMPORTED)
target_include_directories(fmt::fmt-header-only SYSTEM INTERFACE ${qz_host_headers})
target_compile_definitions(fmt::fmt-header-only INTERFACE FMT_HEADER_ONLY=1)
add_library(qz_spdlog INTERFACE)
target_include_directories(qz_spdlog SYSTEM INTERFACE ${qz_host_headers})
# Log lines end in "\n" as on Linux, so that both give the same bytes.
target_compile_definitions(qz_spdlog INTERFACE SPDLOG_FMT_EXTERNAL SPDLOG_EOL="\\n")
target_link_libraries(qz_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)

add_library(pugixml::static STATIC IMPORTED)
set_target_properties(pugixml::static PROPERTIES IMPORTED_LOCATION ${QZ_WINDOWS_DEPS}/lib/libpugixml.a)
target_include_directories(pugixml::static SYSTEM INTERFACE ${QZ_WINDOWS_DEPS}/include)

add_library(qz_libzip STATIC IMPORTED)                           # qz_libzip  static libzip (with zlib)
set_target_properties(qz_libzip PROPERTIES IMPORTED_LOCATION ${QZ_WINDOWS_DEPS}/lib/libzip.a)
target_include_directories(qz_libzip SYSTEM INTERFACE ${QZ_WINDOWS_DEPS}/include)
target_compile_definitions(qz_libzip INTERFACE ZIP_STATIC)
target_link_libraries(qz_libzip INTERFACE /usr/x86_64-w64-mingw32/lib/libz.a advapi32)
add_library(qz_libzip_header ALIAS qz_libzip)
add_library(qz_mpg123 STATIC IMPORTED)                           # qz_mpg123  static libmpg123
set_target_properties(qz_mpg123 PROPERTIES IMPORTED_LOCATION ${QZ_WINDOWS_DEPS}/lib/libmpg123.a)
target_include_directories(qz_mpg123 SYSTEM INTERFACE ${QZ_WINDOWS_DEPS}/include)
target_link_libraries(qz_mpg123 INTERFACE shlwapi)
add_library(qz_mpg123_header ALIAS qz_mpg123)

if(QZ_TESTS)
  foreach(lib gtest gmock gtest_main gmock_main)
    add_library(GTest::${lib} STATIC IMPORTED)
    set_target_properties(GTest::${lib} PROPERTIES IMPORTED_LOCATION ${QZ_WINDOWS_DEPS}/lib/lib${lib}.a)
    target_include_directories(GTest::${lib} SYSTEM INTERFACE ${QZ_WINDOWS_DEPS}/include)
    target_link_libraries(GTest::${lib} INTERFACE Threads::Threads)
  endforeach()
  include(GoogleTest)
endif()
