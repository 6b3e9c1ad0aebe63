#pragma once

// Oniguruma runs a lookbehind under case-insensitive matching far slower than the same lookbehind
// without it (measured: `(?i)(?<![-\w])(aqua|black|...)` at 500 ns per byte, 60 with the lookbehind
// outside the (?i)), and grammars for case-insensitive languages open most keyword rules that way.

#include <string>
#include <string_view>

namespace generator::textmate {

// `pattern` with each lookbehind whose body has no letters (only punctuation, digits, and the
// classes \w \d \s \h and their negations, which case folding maps onto themselves) wrapped in
// (?-i:...), which then matches exactly the same texts; unchanged when the pattern never turns on
// case-insensitive matching, is in extended mode, or has no such lookbehind.
std::string unfold_lookbehinds(std::string_view pattern);

} // namespace generator::textmate
