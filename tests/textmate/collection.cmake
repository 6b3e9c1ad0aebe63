# Tests of the built-in grammar collection and the theme resolver: their own executable, so that they
# build while the engine's tests change. Included by this folder's CMakeLists.txt.

add_executable(collection_tests
  ${CMAKE_CURRENT_LIST_DIR}/collection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_shipped_test.cpp)
target_link_libraries(collection_tests PRIVATE generator_textmate GTest::gtest_main)
target_compile_definitions(collection_tests PRIVATE GENERATOR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
  GENERATOR_SHIPPED_THEMES_DIR="${GENERATOR_THEMES_DIR}")
add_dependencies(collection_tests generator_themes)
include(GoogleTest)
gtest_discover_tests(collection_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
