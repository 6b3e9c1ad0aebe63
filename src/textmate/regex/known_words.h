#pragma once

// The words every match of a pattern contains (words_every_match_contains), worked out at build
// time for the long patterns of the built-in collection: reading them off a keyword list of
// kilobytes takes up to a tenth of a millisecond, and a first highlight asks for hundreds (PHP's
// took 2.5 ms). The table is a memo of that function keyed by the pattern's length and two 64-bit
// hashes of it, so any pattern gets the answer computing it would give.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

// Shorter patterns are analysed about as fast as they are looked up.
inline constexpr size_t kKnownWordsFrom = 64;

struct PatternHashes {
    uint64_t a;
    uint64_t b;
    bool operator==(const PatternHashes&) const = default;
};
// FNV-1a, and a multiply-rotate hash over the same bytes with other constants: two unrelated
// 64-bit hashes and the length make an accidental match of two patterns out of the question.
inline PatternHashes pattern_hashes(std::string_view pattern)
{
    uint64_t a = 14695981039346656037ull;
    uint64_t b = 0x9E3779B97F4A7C15ull ^ pattern.size();
    for (unsigned char c : pattern) {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ c) * 0xC2B2AE3D27D4EB4Full;
        b = (b << 31) | (b >> 33);
    }
    return { a, b };
}

// The table's answer for `pattern`: false when it has none.
bool known_contained_words(std::string_view pattern, std::vector<std::string>& words, bool& case_insensitive);

namespace collection_words {
    struct Entry {
        uint64_t hash_a;
        uint64_t hash_b;
        uint32_t size;
        uint32_t first_word; // index into kWordEnds
        uint32_t word_count;
        bool case_insensitive;
    };
    // Sorted by hash_a. Word i is kWordBytes[kWordEnds[i - 1], kWordEnds[i]) (from 0 for i = 0).
    extern const Entry kEntries[];
    extern const size_t kEntryCount;
    extern const uint32_t kWordEnds[];
    extern const char kWordBytes[];
} // namespace collection_words

} // namespace generator::textmate
