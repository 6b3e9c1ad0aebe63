#pragma once

// Support for checking the engine's shortcuts on every pattern of the collection: the patterns
// themselves, and where Oniguruma, with the engine's options, finds their matches (kept apart from
// GoogleTest, whose <regex.h> clashes with Oniguruma's header).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The match, begin, end and while sources of every rule of every grammar (.json) in `folder`, per
// grammar file; a file that does not parse gives no patterns and is listed in `unparsed`.
struct GrammarPatterns {
    std::string file;
    std::vector<std::string> sources;
};
std::vector<GrammarPatterns> patterns_of_grammars(
    const std::filesystem::path& folder, std::vector<std::string>& unparsed);

// Per text, the start of each leftmost match, searching again one character after each; empty when
// the pattern does not compile.
std::vector<std::vector<int>> oniguruma_match_starts(
    const std::string& pattern, const std::vector<std::string>& texts);

// Per text, the (start, end) of every group of each of those matches, in a row.
std::vector<std::vector<int>> oniguruma_match_groups(
    const std::string& pattern, const std::vector<std::string>& texts);

// One Oniguruma regex set search over `text` from its start, leading by position, where member i's
// matches may begin only at the offsets o with starts[i][o] != 0 (no vector for i: anywhere).
// {winning member, start}, or {-1, -1} when none matches ({-2, -2} when a pattern does not compile).
std::pair<int, int> regex_set_search_with_starts(const std::vector<std::string>& patterns,
    const std::string& text, const std::vector<std::vector<char>>& starts);

// Texts likely to hold matches of a pattern: its own words in several spellings, between the
// characters that lookarounds commonly test, plus folding characters.
std::vector<std::string> pattern_probe_texts(const std::string& pattern);
