#pragma once

// Reading Oniguruma pattern syntax just far enough for the prefilter: literals, classes, groups and
// alternatives, without building a tree. Extended mode is not understood (callers leave such
// patterns alone).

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
