/*
 * Looks a pattern up by its hashes in a sorted table and, on a hit, unpacks its words from one
 * shared byte array; on a miss the outputs keep what they held.
 */
#include "textmate/regex/known_words.h"

#include <algorithm>

namespace generator::textmate {

bool known_contained_words(std::string_view pattern, std::vector<std::string>& words, bool& case_insensitive)
{
    using namespace collection_words;
    if (pattern.size() < kKnownWordsFrom)
        return false;
    const PatternHashes h = pattern_hashes(pattern);
    const Entry* end = kEntries + kEntryCount;
    const Entry* e = std::lower_bound(
        kEntries, end, h.a, [](const Entry& entry, uint64_t key) { return entry.hash_a < key; });
    // Entries sharing hash_a lie side by side, so the run is walked until hash_b and size agree
    // too.
    for (; e != end && e->hash_a == h.a; ++e) {
        if (e->hash_b != h.b || e->size != pattern.size())
            continue;
        words.clear();
        words.reserve(e->word_count);
        for (uint32_t i = e->first_word; i < e->first_word + e->word_count; ++i) {
            // With ends 3 and 7, word 1 is the 4 bytes from 3.
            const uint32_t from = i == 0 ? 0 : kWordEnds[i - 1];
            words.emplace_back(kWordBytes + from, kWordEnds[i] - from);
        }
        case_insensitive = e->case_insensitive;
        return true;
    }
    return false;
}

} // namespace generator::textmate
