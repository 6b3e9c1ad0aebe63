#pragma once

// Reading Oniguruma pattern syntax just far enough for the prefilter: literals, classes, groups and
// alternatives, without building a tree. Extended mode is not understood (callers leave such
// patterns alone).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate::syntax {

inline constexpr size_t npos = std::string_view::npos;

// Characters that stand for themselves outside a class.
bool is_plain_literal(char c);
// `\c` that stands for the character c itself.
bool is_escaped_literal(char c);
bool is_flag(char c);
// Whether an inline option turns on case-insensitive matching anywhere, and extended mode anywhere.
void inline_options(std::string_view p, bool& case_insensitive, bool& extended);
// Index just past the character class that starts at p[i] == '[', or npos.
size_t skip_class(std::string_view p, size_t i);
// Index of the ) that closes the group opened at p[i] == '(', or npos.
size_t group_end(std::string_view p, size_t i);
// While one is in scope on a thread, group_end and skip_class look up the ends of the groups and
// classes of its pattern, found in one pass, instead of scanning for them: the analyses take a
// pattern apart level by level, and scanning each group again at every level of nesting cost more
// than the rest of them for the grammars' kilobyte-long word lists. Both functions scan forward
// from the given position only, so an end found in the whole pattern is the end in any part of it
// that holds it (and none otherwise): their results are the same with or without an index.
class PatternIndex {
public:
    // Builds and puts in scope an index of the pattern, unless it is too short to be worth one.
    explicit PatternIndex(std::string_view pattern);
    ~PatternIndex();
    PatternIndex(const PatternIndex&) = delete;
    PatternIndex& operator=(const PatternIndex&) = delete;

    // Patterns shorter than this are analysed as fast without one.
    static constexpr size_t kWorthFrom = 256;

    // The index in scope on this thread, or null.
    static const PatternIndex* current();
    // The end of the group or class that opens at p[i], when p lies in the indexed pattern and the
    // pass saw it open there; false when it cannot tell (then the caller scans).
    bool group_end(std::string_view p, size_t i, size_t& end) const;
    bool class_end(std::string_view p, size_t i, size_t& end) const;

private:
    bool lookup(std::string_view p, size_t i, uint32_t& found) const;

    std::string_view m_pattern;
    // By position: the index of the ) closing a group opened there, or the index past the ] of a
    // class opened there; kNone when it is never closed, kUnknown where nothing was seen to open.
    std::vector<uint32_t> m_end;
    const PatternIndex* m_outer = nullptr;
    bool m_in_scope = false;
};

// The top-level alternatives of p[begin, end), or nothing when the range is not balanced.
std::optional<std::vector<std::string_view>> alternatives(std::string_view p, size_t begin, size_t end);
// Index past the zero-width item at s[i], i when there is none there, or npos.
size_t zero_width_end(std::string_view s, size_t i);
// Index past the zero-width items of `s` from `from` on (lookarounds, \b, \B, \A, ^, option
// switches), or npos.
size_t skip_zero_width(std::string_view s, size_t from = 0);
// Where the body of the group opened at s[i] == '(' starts, for groups that match their body once
// in sequence (plain, non-capturing, named, atomic, with options); npos for the others.
size_t group_body(std::string_view s, size_t i);
// The literal strings one of which every match of `s` begins with (stopping before a character a
// quantifier may drop and after one it repeats, expanding simple classes), lowercased when
// case-insensitive; empty strings when there is no such literal. `consumed` gets how much of `s`
// the literal spans (short of a repeated character).
std::vector<std::string> literal_prefixes(
    std::string_view s, bool case_insensitive, size_t* consumed = nullptr);

} // namespace generator::textmate::syntax
