# Tests of the built-in grammar collection and the theme resolver: their own executable, so that they
# build while the engine's tests change. Included by this folder's CMakeLists.txt.

add_executable(collection_tests
  ${CMAKE_CURRENT_LIST_DIR}/collection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_shipped_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_oracle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme/theme_cache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme/theme_files_test.cpp)
target_link_libraries(collection_tests PRIVATE generator_textmate GTest::gtest_main)
target_compile_definitions(collection_tests PRIVATE GENERATOR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
  GENERATOR_SHIPPED_THEMES_DIR="${GENERATOR_THEMES_DIR}"
  GENERATOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  GENERATOR_NPM_MODULES="${GENERATOR_NPM_MODULES}"
  GENERATOR_NODE="${GENERATOR_NODE}")
add_dependencies(collection_tests generator_themes)
include(GoogleTest)
gtest_discover_tests(collection_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

# A libFuzzer target for the theme parser (clang only):
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DGENERATOR_BUILD_FUZZERS=ON
#   ninja -C build-fuzz theme_fuzzer
#   mkdir -p /tmp/theme-corpus && cp tests/data/themes/table.tmTheme /tmp/theme-corpus
#   build-fuzz/tests/textmate/theme_fuzzer -max_total_time=60 -max_len=4096 /tmp/theme-corpus
# (libFuzzer adds new inputs to the first folder, hence a scratch copy of the seed.)
# The theme sources are compiled into it, so that they carry the fuzzer's coverage instrumentation.
if(GENERATOR_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "GENERATOR_BUILD_FUZZERS needs clang")
  endif()
  pkg_check_modules(GENERATOR_FUZZ_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
  add_executable(theme_fuzzer
    ${CMAKE_CURRENT_LIST_DIR}/theme_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/src/textmate/theme/theme.cpp
    ${PROJECT_SOURCE_DIR}/src/textmate/theme/theme_plist.cpp)
  target_include_directories(theme_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(theme_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(theme_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(theme_fuzzer PRIVATE PkgConfig::GENERATOR_FUZZ_PUGIXML)
endif()
