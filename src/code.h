#pragma once

// Normalising and measuring the code before it is highlighted and laid out. Widths are display
// columns (display_columns), which for ASCII text are its bytes.

#include <string>
#include <string_view>

#include "util/bounded_cache.h"

namespace generator {

// Tabs become two spaces, then the indentation shared by all lines is removed (trim_space).
// Never fails; the argument is not changed.
std::string prepare_code(std::string_view code);
// The same with `tab_width` spaces for a tab.
std::string prepare_code(std::string_view code, size_t tab_width);

// Removes the common run of leading spaces. The runs are those captured by "(?:^|\n)(\s*)" scanned
// over the whole text (Unicode white space, `^` only at the start, leftmost-first, non-overlapping),
// so a blank line swallows the next line's start and then nothing is removed; only U+0020 bytes
// are ever taken off a line.
std::string trim_space(std::string_view text);

struct TextSize {
    float width = 0;
    float height = 0;
    bool operator==(const TextSize&) const = default;
};

// Box of `text` after prepare_code: width = max(100, display columns of the longest line x char_width),
// height = lines x line_height (lines end at "\n", a "\r" before it is dropped, a non-empty tail
// is a line, the empty text has none). Memoised in the process under a lock, keyed by the text
// together with both metrics, within kMeasuringMemoLimits (the least recently used sizes go
// first); the lock is never held while measuring.
TextSize calc_wh(std::string_view text, float char_width, float line_height);

// Bytes count each entry's text and 128 bytes of bookkeeping: 2 MiB hold the last 80 or so 500-line
// files; a text past the byte limit is measured every time (a linear scan, as on a memo miss).
inline constexpr util::CacheLimits kMeasuringMemoLimits { .entries = 1024, .bytes = 2u << 20 };

// Entries in the measuring memo and the bytes they count (for tests that show it stays bounded).
size_t measuring_memo_entries();
size_t measuring_memo_bytes();

} // namespace generator
