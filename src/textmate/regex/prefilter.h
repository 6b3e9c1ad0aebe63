#pragma once

// Cheap necessary conditions for a regex to match, read off its source. Grammars list keywords as
// long alternations behind a lookbehind, e.g. `(?i)(?<![-\w])(?:accent-color|align-content|...)`,
// or start with lookarounds, e.g. `(?<=\{)(...)+` or `(?=\w?[-\w\s]*\b(?:class|enum)\s)`: Oniguruma
// has no start optimisation for such patterns and runs them at every position, which made a few of
// them most of a file's tokenizing time. Their matches begin with one of some words, follow one of
// some words, or contain one of some words, so positions (or whole texts) without those can be
// skipped without asking Oniguruma.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

// Words one of which every match of `pattern` contains (lowercased, and `case_insensitive` set, when
// the pattern turns on case-insensitive matching anywhere), or none when no such words are known.
std::vector<std::string> words_every_match_contains(std::string_view pattern, bool& case_insensitive);

class LiteralPrefilter {
public:
    // The conditions of `pattern`, or nothing when no useful one can be read off it. Patterns with
    // \G (whose matches depend on where the search starts) and in extended mode are never filtered.
    static std::optional<LiteralPrefilter> from_pattern(std::string_view pattern);
    // The same, given the pattern's words_every_match_contains (a regex reads them anyway). With
    // Build::WhenUsedAtOnce, nothing unless the prefilter is used_at_once: the rest, a regex only
    // uses once searching shows it costly, and reading them off a long keyword list costs as much
    // as a fifth of compiling it.
    enum class Build { Always, WhenUsedAtOnce };
    static std::optional<LiteralPrefilter> from_pattern(std::string_view pattern,
        const std::vector<std::string>& contained_words, Build build = Build::Always);

    // Whether a regex goes through the prefilter from its first search: when Oniguruma would try
    // it at every position (it opens with a lookahead) and it has words to look for once per text
    // (case-sensitively), or when only a line's start or a few rare characters can begin a match.
    bool used_at_once() const
    {
        return (m_opens_with_lookahead && !m_case_insensitive && !m_required.empty()) || m_line_start
            || m_rare_unicode_start;
    }

    // Whether the conditions are per position (may_match_at), not only per text (may_match_after).
    bool positional() const { return m_forward || m_behind || m_line_start || m_first_bytes; }
    // Whether every match begins at the start of a line (each alternative opens with ^ or \A).
    bool line_start() const { return m_line_start; }

    // False only when no match can begin at `at`, a UTF-8 character boundary of [begin, end).
    bool may_match_at(const unsigned char* begin, const unsigned char* at, const unsigned char* end) const
    {
        if (m_forward && !m_forward->starts_at(at, end))
            return false;
        if (m_word_start && at > begin && is_ascii_word(at[-1]))
            return false;
        if (m_line_start && at > begin && (at[-1] != '\n' || at == end))
            return false;
        if (m_first_bytes && (at == end || !m_first_bytes->test(*at)))
            return false;
        return !m_behind || m_behind->ends_at(begin, at);
    }

    // The last position of [begin, end) at which a match may begin as far as the words every match
    // contains tell (the last place one of them begins) and the line-start condition, or -1 when
    // none can; end - begin when neither rules anything out (for the words: under
    // case-insensitivity, when the text is not all ASCII).
    long last_start(const unsigned char* begin, const unsigned char* end) const;

    // Whether every match begins with a character of a Unicode class such as \d (for which
    // Oniguruma has no start shortcut and tries every position) that is rare in source text: no
    // ASCII letter or space.
    bool rare_unicode_start() const { return m_rare_unicode_start; }

    bool case_insensitive() const { return m_case_insensitive; }
    // Whether the pattern (after option switches) opens with a lookahead.
    bool opens_with_lookahead() const { return m_opens_with_lookahead; }

    // The words every match contains, as the filter uses them (none when too short or too many).
    const std::vector<std::string>& required_words() const { return m_required; }

    static bool is_ascii_word(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

private:
    long last_start_by_words(const unsigned char* begin, const unsigned char* end) const;

    // A prefix tree of words (lowercased when case-insensitive), read forwards from a position or
    // backwards from before it. Case-insensitive trees compare ASCII letters in either case and let
    // any non-ASCII character through (it may fold to a letter: K, ſ, ß, ligatures).
    class WordTree {
    public:
        WordTree(bool case_insensitive, bool backwards);
        void add(std::string_view word);
        bool starts_at(const unsigned char* at, const unsigned char* end) const;
        bool ends_at(const unsigned char* begin, const unsigned char* at) const;

    private:
        struct Node {
            uint32_t first_child = 0;
            uint32_t next_sibling = 0;
            unsigned char byte = 0;
            bool terminal = false;
        };
        uint32_t child(uint32_t node, unsigned char byte) const;
        std::vector<Node> m_nodes; // node 0 is the root
        std::array<uint32_t, 128> m_root {}; // the root's children by byte
        bool m_case_insensitive;
        bool m_backwards;
    };

    bool m_case_insensitive = false;
    bool m_opens_with_lookahead = false;
    // Every match begins with a word character that no ASCII word character may precede (a leading
    // \b, or a lookbehind that rules out \w); a non-ASCII one is left to Oniguruma.
    bool m_word_start = false;
    // The bytes every match begins with, kept when they rule out most positions (no space, at most
    // half the ASCII letters).
    std::optional<std::bitset<256>> m_first_bytes;
    bool m_rare_unicode_start = false;
    // Every match begins where ^ matches: at the text's start, or after a newline before its end.
    bool m_line_start = false;
    std::optional<WordTree> m_forward; // every match begins with one of these
    std::optional<WordTree> m_behind; // every match follows one of these
    std::vector<std::string> m_required; // every match contains one of these
};

} // namespace generator::textmate
