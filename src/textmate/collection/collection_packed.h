#pragma once

// The built-in collection's grammars packed (see raw_grammar_pack.h), as a build step makes them
// from the embedded JSON (pack_step.cpp): one zlib stream each, in the order of the index.

#include <cstddef>
#include <cstdint>

namespace generator::textmate::collection_packed {

struct Entry {
    uint32_t offset; // of the zlib stream in the blob
    uint32_t packed_size;
    uint32_t size; // once inflated; 0 for a grammar whose JSON does not parse
};

// One per grammar of grammar_data::kGrammars, in its order.
extern const Entry kEntries[];
extern const std::size_t kEntryCount;

const unsigned char* blob();

} // namespace generator::textmate::collection_packed
