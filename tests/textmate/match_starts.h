#pragma once

// Where Oniguruma, with the engine's options, finds matches of a pattern: a check on the engine's
// own shortcuts. Kept apart from GoogleTest, whose <regex.h> clashes with Oniguruma's header.

#include <string>
#include <vector>

// Per text, the start of each leftmost match, searching again one character after each; empty when
// the pattern does not compile.
std::vector<std::vector<int>> oniguruma_match_starts(
    const std::string& pattern, const std::vector<std::string>& texts);
