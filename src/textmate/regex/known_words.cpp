#include "textmate/regex/known_words.h"

#include <algorithm>

namespace generator::textmate {

bool known_contained_words(std::string_view pattern, std::vector<std::string>& words, bool& case_insensitive)
{
    using namespace collection_words;
    if (pattern.size() < kKnownWordsFrom)
        return false;
    const PatternHashes h = pattern_hashes(pattern);
    const Entry* end = k_entries + k_entry_count;
    const Entry* e = std::lower_bound(
        k_entries, end, h.a, [](const Entry& entry, uint64_t key) { return entry.hash_a < key; });
    for (; e != end && e->hash_a == h.a; ++e) {
        if (e->hash_b != h.b || e->size != pattern.size())
            continue;
        words.clear();
        words.reserve(e->word_count);
        for (uint32_t i = e->first_word; i < e->first_word + e->word_count; ++i) {
            const uint32_t from = i == 0 ? 0 : k_word_ends[i - 1];
            words.emplace_back(k_word_bytes + from, k_word_ends[i] - from);
        }
        case_insensitive = e->case_insensitive;
        return true;
    }
    return false;
}

} // namespace generator::textmate
