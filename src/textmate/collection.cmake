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
  ${CMAKE_CURRENT_LIST_DIR}/theme_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_plist.cpp)
target_link_libraries(generator_textmate
  PUBLIC generator_grammar_data
  PRIVATE PkgConfig::GENERATOR_LIBDEFLATE PkgConfig::GENERATOR_PUGIXML)

# A build step that works something out from the embedded grammars: the tool
# generator_collection_NAME, made of collection_NAME.cpp, the grammar reader and the further sources
# given, writes collection_NAME_data.cpp, which the library compiles.
function(generator_collection_step name comment)
  set(tool generator_collection_${name})
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  add_executable(${tool}
    ${CMAKE_CURRENT_LIST_DIR}/collection_${name}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raw_grammar.cpp
    ${ARGN})
  target_include_directories(${tool} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${tool}
    PRIVATE generator_grammar_data simdjson::simdjson PkgConfig::GENERATOR_LIBDEFLATE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/collection_${name}_data.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${tool} ${output}
    DEPENDS ${tool}
    COMMENT "${comment}"
    VERBATIM)
  target_sources(generator_textmate PRIVATE ${output})
endfunction()

# What the collection tells about a grammar without inflating it (collection_hints.h).
generator_collection_step(hints "Working out the built-in collection's hints"
  lazy_checks.cpp raw_grammar_analysis.cpp)

# The words every match contains of the collection's long regexes (known_words.h), worked out with
# the run-time analysis.
generator_collection_step(words "Working out the words of the built-in collection's long regexes"
  prefilter.cpp regex_source.cpp regex_syntax.cpp)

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
