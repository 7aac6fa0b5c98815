# qz_add_gtest(<name> SOURCES <files...> [LIBS <targets...>])
# Builds one GoogleTest program and registers its cases with CTest.
# Tests see QZ_BIN_DIR (the built programs) and QZ_SOURCE_DIR (the tree).
function(qz_add_gtest name)
  if(NOT QZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QZ_BIN_DIR="${QZ_BIN_DIR}" QZ_SOURCE_DIR="${QZ_SOURCE_DIR}" QZ_PROJECT_VERSION="${PROJECT_VERSION}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# qz_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>])
# A libFuzzer target; CTest runs it briefly over its seed corpus.
function(qz_add_fuzzer name)
  if(NOT QZ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  if(ARG_CORPUS)
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
        sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=15 -rss_limit_mb=1024 -timeout=10 '${work}' '${ARG_CORPUS}'")
  else()
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
        sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=15 -rss_limit_mb=1024 -timeout=10 '${work}'")
  endif()
endfunction()
