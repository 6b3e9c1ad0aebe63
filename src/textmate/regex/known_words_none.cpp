// The words table of a build without the collection: empty, so every pattern is analysed.

#include "textmate/regex/known_words.h"

namespace generator::textmate::collection_words {

const Entry k_entries[1] = {};
const std::size_t k_entry_count = 0;
const uint32_t k_word_ends[1] = {};
const char k_word_bytes[] = "";

} // namespace generator::textmate::collection_words
