#pragma once

// How many columns of a monospaced grid a line of text takes.

#include <cstddef>
#include <string_view>

namespace generator {

// Display columns of one line of UTF-8 text: East Asian Wide and Fullwidth characters (emoji
// among them) count two, combining marks and zero-width characters none, every other character
// one. Each byte of an ill-formed sequence counts one, as the U+FFFD it is drawn as. An ASCII line
// counts its bytes.
size_t display_columns(std::string_view line);

} // namespace generator
