#pragma once

// Oniguruma behind the engine's smallest interface: a pattern compiled for UTF-8 with the options
// the grammars are written for, searched and matched under retry limits, and the groups of its last
// match. With PatternSet (its sets), the only code that calls Oniguruma; the process initialises it
// here, once. Oniguruma's types stay opaque: their names clash with <regex.h>, which other headers
// (GoogleTest's) pull in.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

// Oniguruma is initialised once per process for UTF-8; compiling does it first.
void ensure_oniguruma_initialised();

// Retry limits of a search or match, through a match parameter of its own, never through the
// process-wide setters (the editor may use Oniguruma itself).
class MatchLimits {
public:
    MatchLimits(unsigned long in_match, unsigned long in_search);

private:
    friend class CompiledPattern;
    friend class PatternSet;
    struct FreeMatchParam {
        void operator()(void* param) const;
    };
    // OnigMatchParam; null when memory ran out (searches then fail).
    std::unique_ptr<void, FreeMatchParam> m_param;
};

// What a search or match returned: a match (the start for a search, the length for a match), no
// match, or a failure (a retry limit hit, memory).
inline constexpr int kPatternMismatch = -1;

class CompiledPattern {
public:
    enum class Case { Sensitive, Insensitive };

    // `pattern` compiled in Oniguruma's syntax with numbered plain groups beside named ones; an
    // empty pattern (and Oniguruma's message in `error`) when it does not compile.
    static CompiledPattern compile(
        std::string_view pattern, std::string& error, Case letter_case = Case::Sensitive);

    CompiledPattern() = default;
    bool valid() const { return m_regex != nullptr; }

    // Leftmost match beginning in [from, range) (range == end: anywhere after from) into the groups.
    int search(const unsigned char* begin, const unsigned char* end, const unsigned char* from,
        const unsigned char* range, const MatchLimits& limits);
    // Whether a match begins anywhere in [begin, end) (its raw result), keeping no groups: threads may
    // share a pattern they only ask this.
    int find(const unsigned char* begin, const unsigned char* end, const MatchLimits& limits) const;
    // One match attempt at exactly `at` into the groups.
    int match(const unsigned char* begin, const unsigned char* end, const unsigned char* at,
        const MatchLimits& limits);

    // Whether Oniguruma finds no start to skip ahead to and tries the pattern at every position.
    bool tries_every_position() const { return m_tries_every_position; }

    // The groups of the last match (byte offsets from the text's begin; -1 for groups that did not
    // take part), and the same as an opaque OnigRegion.
    int match_start() const { return m_match_start; }
    const void* groups() const { return m_region.get(); }

private:
    friend class PatternSet;
    struct FreeRegex {
        void operator()(void* regex) const;
    };
    struct FreeRegion {
        void operator()(void* region) const;
    };
    std::unique_ptr<void, FreeRegex> m_regex;
    std::unique_ptr<void, FreeRegion> m_region;
    bool m_tries_every_position = false;
    int m_match_start = -1; // the groups' start, at hand for the search memo
};

struct CaptureSpan;
// Copies (start, end) of every group of a match's groups (CompiledPattern::groups, PatternSet::groups).
void copy_region_groups(const void* groups, std::vector<CaptureSpan>& out);

} // namespace generator::textmate
