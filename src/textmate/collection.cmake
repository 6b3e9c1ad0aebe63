# The built-in grammar collection and the tmTheme themes, compiled into generator_textmate.
# Included by this folder's CMakeLists.txt after generator_textmate is defined.

find_package(ZLIB REQUIRED)
pkg_check_modules(GENERATOR_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(GENERATOR_ONIG REQUIRED IMPORTED_TARGET oniguruma)

target_sources(generator_textmate PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/collection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/collection_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_plist.cpp)
target_link_libraries(generator_textmate
  PUBLIC generator_grammar_data
  PRIVATE ZLIB::ZLIB PkgConfig::GENERATOR_PUGIXML PkgConfig::GENERATOR_ONIG)
