# The built-in grammar collection and the tmTheme themes, compiled into generator_textmate.
# Included by this folder's CMakeLists.txt after generator_textmate is defined.

find_package(ZLIB REQUIRED)
pkg_check_modules(GENERATOR_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(GENERATOR_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

target_sources(generator_textmate PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/collection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/collection_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_plist.cpp)
target_link_libraries(generator_textmate
  PUBLIC generator_grammar_data
  PRIVATE PkgConfig::GENERATOR_LIBDEFLATE PkgConfig::GENERATOR_PUGIXML)

# What the collection tells about a grammar without inflating it (collection_hints.h), worked out
# from the embedded grammars by a build step.
add_executable(generator_collection_hints
  ${CMAKE_CURRENT_LIST_DIR}/collection_hints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lazy_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_grammar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_grammar_analysis.cpp)
target_include_directories(generator_collection_hints PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(generator_collection_hints
  PRIVATE generator_grammar_data simdjson::simdjson PkgConfig::GENERATOR_LIBDEFLATE)
set(GENERATOR_COLLECTION_HINTS ${CMAKE_CURRENT_BINARY_DIR}/collection_hints_data.cpp)
add_custom_command(
  OUTPUT ${GENERATOR_COLLECTION_HINTS}
  COMMAND generator_collection_hints ${GENERATOR_COLLECTION_HINTS}
  DEPENDS generator_collection_hints
  COMMENT "Working out the built-in collection's hints"
  VERBATIM)
target_sources(generator_textmate PRIVATE ${GENERATOR_COLLECTION_HINTS})

# The words every match contains of the collection's long regexes (known_words.h), worked out by a
# build step with the run-time analysis.
add_executable(generator_collection_words
  ${CMAKE_CURRENT_LIST_DIR}/collection_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prefilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_grammar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex_syntax.cpp)
target_include_directories(generator_collection_words PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(generator_collection_words
  PRIVATE generator_grammar_data simdjson::simdjson PkgConfig::GENERATOR_LIBDEFLATE)
set(GENERATOR_COLLECTION_WORDS ${CMAKE_CURRENT_BINARY_DIR}/collection_words_data.cpp)
add_custom_command(
  OUTPUT ${GENERATOR_COLLECTION_WORDS}
  COMMAND generator_collection_words ${GENERATOR_COLLECTION_WORDS}
  DEPENDS generator_collection_words
  COMMENT "Working out the words of the built-in collection's long regexes"
  VERBATIM)
target_sources(generator_textmate PRIVATE ${GENERATOR_COLLECTION_WORDS})

# The collection's grammars packed for reading without a JSON parse (collection_packed.h), made from
# the embedded JSON by a build step.
add_executable(generator_collection_pack
  ${CMAKE_CURRENT_LIST_DIR}/collection_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_grammar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_grammar_pack.cpp)
target_include_directories(generator_collection_pack PRIVATE ${PROJECT_SOURCE_DIR}/src)
# zlib deflates the packed grammars; libdeflate inflates the JSON they are made from.
target_link_libraries(generator_collection_pack
  PRIVATE generator_grammar_data simdjson::simdjson ZLIB::ZLIB PkgConfig::GENERATOR_LIBDEFLATE)
set(GENERATOR_PACKED_BLOB ${CMAKE_CURRENT_BINARY_DIR}/collection_packed.bin)
set(GENERATOR_PACKED_INDEX ${CMAKE_CURRENT_BINARY_DIR}/collection_packed_index.cpp)
add_custom_command(
  OUTPUT ${GENERATOR_PACKED_BLOB} ${GENERATOR_PACKED_INDEX}
  COMMAND generator_collection_pack ${GENERATOR_PACKED_BLOB} ${GENERATOR_PACKED_INDEX}
  DEPENDS generator_collection_pack
  COMMENT "Packing the built-in collection's grammars"
  VERBATIM)
target_sources(generator_textmate PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/collection_packed_blob.cpp
  ${GENERATOR_PACKED_INDEX})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/collection_packed_blob.cpp PROPERTIES
  OBJECT_DEPENDS ${GENERATOR_PACKED_BLOB}
  COMPILE_DEFINITIONS GENERATOR_PACKED_BLOB="${GENERATOR_PACKED_BLOB}")
