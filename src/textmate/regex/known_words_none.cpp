// The words table of a build without the collection: empty, so every pattern is analysed.

#include "textmate/regex/known_words.h"

namespace generator::textmate::collection_words {

const Entry kEntries[1] = {};
const std::size_t kEntryCount = 0;
const uint32_t kWordEnds[1] = {};
const char kWordBytes[] = "";

} // namespace generator::textmate::collection_words
