#pragma once

// A cheap necessary condition for a regex to match at a position, read off its source. Grammars
// list keywords as long alternations behind a lookbehind, e.g. `(?i)(?<![-\w])(?:accent-color|
// align-content|...)`: Oniguruma has no start optimisation for such a pattern and walks the whole
// alternation at every position, which made a few of them most of a file's tokenizing time. Every
// match of such a pattern begins with one of the words' literal prefixes, so positions where none
// begins can be skipped without asking Oniguruma.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace generator::textmate {

class LiteralPrefilter {
public:
    // The prefilter of `pattern`, or nothing when no useful condition can be read off it: the pattern
    // is, after zero-width items (lookarounds, \b, ^, option switches), one group or sequence whose
    // alternatives each begin with a non-empty literal. Patterns with \G (whose matches depend on
    // where the search starts) and in extended mode are never filtered.
    static std::optional<LiteralPrefilter> from_pattern(std::string_view pattern);

    // False only when no match can begin at `at` (a UTF-8 character boundary of [begin, end)).
    // Case-insensitive patterns compare ASCII letters in either case and let any non-ASCII
    // character through (it may fold to a letter: K, ſ, ß, ligatures).
    bool may_match_at(const unsigned char* at, const unsigned char* end) const
    {
        if (at >= end)
            return false;
        const unsigned char first = *at;
        if (first >= 0x80)
            return m_case_insensitive && (first & 0xC0) != 0x80;
        uint32_t node = m_root[first];
        for (const unsigned char* s = at + 1; node; ++s) {
            if (m_nodes[node].terminal)
                return true;
            if (s == end)
                return false;
            unsigned char c = *s;
            if (c >= 0x80)
                return m_case_insensitive;
            if (m_case_insensitive && c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c - 'A' + 'a');
            uint32_t child = m_nodes[node].first_child;
            while (child && m_nodes[child].byte != c)
                child = m_nodes[child].next_sibling;
            node = child;
        }
        return false;
    }

    size_t word_count() const { return m_words; }

private:
    void add(std::string_view word);

    // A prefix tree of the literal prefixes (lowercased when case-insensitive); node 0 is the root,
    // whose children are also indexed by byte.
    struct Node {
        uint32_t first_child = 0;
        uint32_t next_sibling = 0;
        unsigned char byte = 0;
        bool terminal = false;
    };
    std::vector<Node> m_nodes;
    std::array<uint32_t, 128> m_root {};
    bool m_case_insensitive = false;
    size_t m_words = 0;
};

} // namespace generator::textmate
