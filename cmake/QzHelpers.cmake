# qz_unity_build(<targets...>)
# Compiles each target's sources a batch at a time as one translation unit
# (CMake's unity build), so the headers they share (the standard library,
# GoogleTest, nlohmann-json, our own) are parsed once per batch instead of
# once per file. The sources of such a target share one scope per batch: two
# of them may not define the same file-local name (a static function, a name
# in an unnamed namespace, a using-alias). Rename one, or leave a file out of
# the batches:
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# -DQZ_UNITY=OFF compiles every file on its own.
function(qz_unity_build)
  if(NOT QZ_UNITY)
    return()
  endif()
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endforeach()
endfunction()

# qz_add_gtest(<name> SOURCES <files...> [LIBS <targets...>])
# Builds one GoogleTest program and registers its cases with CTest.
# Tests see QZ_BIN_DIR (the built programs) and QZ_SOURCE_DIR (the tree).
function(qz_add_gtest name)
  if(NOT QZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qz_unity_build(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QZ_BIN_DIR="${QZ_BIN_DIR}" QZ_SOURCE_DIR="${QZ_SOURCE_DIR}" QZ_PROJECT_VERSION="${PROJECT_VERSION}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# qz_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] CORPUS <dir> [REGRESSION <dir>])
# A fuzz target: <name>.cpp defines LLVMFuzzerTestOneInput. With QZ_FUZZ it
# is a libFuzzer program that CTest runs briefly from its seed corpus
# (fuzz.<name>); in every build with tests it is also linked with the replay
# driver (fuzz/replay_main.cpp) and CTest runs it once over the corpus and the
# regression inputs (fuzz_corpus.<name>), so they are an ordinary test. The
# regression inputs are kept out of the fuzzing corpus (old seeds that are
# slow to mutate, say) but replayed all the same.
function(qz_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;REGRESSION" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "qz_add_fuzzer(${name}): a CORPUS is needed")
  endif()
  if(QZ_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
        sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=15 -rss_limit_mb=1024 -timeout=10 '${work}' '${ARG_CORPUS}'")
  endif()
  if(QZ_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${QZ_SOURCE_DIR}/fuzz/replay_main.cpp)
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz_corpus.${name} COMMAND ${name}_replay ${ARG_CORPUS} ${ARG_REGRESSION})
  endif()
endfunction()
