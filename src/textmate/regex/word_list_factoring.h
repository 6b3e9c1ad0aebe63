#pragma once

// Keyword rules of CSS are one alternation of hundreds of words between lookarounds:
// `(?i)(?<![-\w])(?:accent-color|additive-symbols|align-content|...)(?![-\w])`.
// Oniguruma compiles each word on its own, with its case-fold expansion; CSS's 9,600-byte list of
// property names takes 6 ms, the longest single wait of a CSS first highlight. Written as a tree of
// common prefixes (`a(?:ccent-color|dditive-symbols|lign-(?:content|...))`) it takes 3.5 ms.
//
// The two match alike: every character a word can match is a word character or a hyphen (so are
// the case folds of ASCII letters: K and s fold from U+212A and U+017F, "ss", "ff", "fi", "fl" and
// "st" from letters such as U+00DF and U+FB00), and `(?![-\w])` must hold where the match ends. So
// two words cannot both match at one position with different ends, and the order of the
// alternatives never matters. A prefix is never split inside one of those pairs: Oniguruma expands
// a multi-character fold only within one run of literal characters.

#include <string>
#include <string_view>

namespace generator::textmate {

// `pattern` with its word list written as a tree of common prefixes; unchanged unless it is
// exactly an optional `(?i)` and an optional `\b` (in either order), an optional lookbehind, a
// non-capturing or capturing group of alternatives, and an end: `(?![-\w])` (or `(?![\w-])`) or
// `\b`. At least kMinFactoredWords alternatives must be words of [A-Za-z0-9_-] ([A-Za-z0-9_]
// before `\b`); others of only such characters, classes of them and `?` are kept as they are,
// after the tree. Before `\b` (SQL's 9,900-byte keyword list: 4.7 ms to compile, 2.9 ms as a tree)
// any other alternative may be kept after the tree too, as long as no word after it in the list
// may match where it does: two such matches may end at different word boundaries, and then the
// order decides. The tree's own groups capture nothing.
std::string factor_word_list(std::string_view pattern);

inline constexpr size_t kMinFactoredWords = 32;

} // namespace generator::textmate
