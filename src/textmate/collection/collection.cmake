# The built-in grammar collection's data: the embedded grammars and what build steps work out from
# them (the programs in tools/collection/). Included by this folder's CMakeLists.txt after
# generator_textmate_collection is defined.

find_package(ZLIB REQUIRED)
pkg_check_modules(GENERATOR_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

set(GENERATOR_TEXTMATE_SOURCES ${PROJECT_SOURCE_DIR}/src/textmate)
set(GENERATOR_COLLECTION_TOOLS ${PROJECT_SOURCE_DIR}/tools/collection)

target_link_libraries(generator_textmate_collection
  PUBLIC generator_grammar_data
  PRIVATE PkgConfig::GENERATOR_LIBDEFLATE)

# The words table the regex library reads (regex/known_words.h): a library of its own, made of
# the words step's output below.
add_library(generator_textmate_known_words STATIC)
target_include_directories(generator_textmate_known_words PRIVATE ${PROJECT_SOURCE_DIR}/src)

# A build step that works something out from the embedded grammars: the tool
# generator_collection_NAME, a main (tools/collection/collection_NAME.cpp) over the step's code
# (NAME_step.cpp here), the grammar reader and the further sources given (relative to
# src/textmate/), writes collection_NAME_data.cpp, which the library `target` compiles. The tools
# compile the sources they need rather than link the libraries: the regex library itself links the
# words step's output.
function(generator_collection_step name target comment)
  set(tool generator_collection_${name})
  list(TRANSFORM ARGN PREPEND ${GENERATOR_TEXTMATE_SOURCES}/)
  add_executable(${tool}
    ${GENERATOR_COLLECTION_TOOLS}/collection_${name}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/${name}_step.cpp
    ${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp
    ${GENERATOR_TEXTMATE_SOURCES}/grammar/raw_grammar.cpp
    ${ARGN})
  target_include_directories(${tool} PRIVATE ${PROJECT_SOURCE_DIR}/src ${GENERATOR_COLLECTION_TOOLS})
  target_link_libraries(${tool}
    PRIVATE generator_grammar_data simdjson::simdjson PkgConfig::GENERATOR_LIBDEFLATE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/collection_${name}_data.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${tool} ${output}
    DEPENDS ${tool}
    COMMENT "${comment}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# What the collection tells about a grammar without inflating it (collection_hints.h).
generator_collection_step(hints generator_textmate_collection
  "Working out the built-in collection's hints"
  grammar/lazy_checks.cpp grammar/raw_grammar_analysis.cpp)

# The words every match contains of the collection's long regexes (known_words.h), worked out with
# the run-time analysis.
generator_collection_step(words generator_textmate_known_words
  "Working out the words of the built-in collection's long regexes"
  regex/prefilter.cpp regex/regex_source.cpp regex/regex_syntax.cpp)

# The collection's grammars packed for reading without a JSON parse (collection_packed.h), made from
# the embedded JSON by a build step.
add_executable(generator_collection_pack
  ${GENERATOR_COLLECTION_TOOLS}/collection_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_step.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp
  ${GENERATOR_TEXTMATE_SOURCES}/grammar/raw_grammar.cpp
  ${GENERATOR_TEXTMATE_SOURCES}/grammar/raw_grammar_pack.cpp)
target_include_directories(generator_collection_pack PRIVATE ${PROJECT_SOURCE_DIR}/src ${GENERATOR_COLLECTION_TOOLS})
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
target_sources(generator_textmate_collection PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/collection_packed_blob.cpp
  ${GENERATOR_PACKED_INDEX})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/collection_packed_blob.cpp PROPERTIES
  OBJECT_DEPENDS ${GENERATOR_PACKED_BLOB}
  COMPILE_DEFINITIONS GENERATOR_PACKED_BLOB="${GENERATOR_PACKED_BLOB}")
