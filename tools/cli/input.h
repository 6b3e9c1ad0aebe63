#pragma once

// The code to picture: read from a file or standard input, then cut to the lines asked for.

#include <cstddef>
#include <optional>
#include <string>

#include "options.h"
#include "util/result.h"

namespace codepix {

// Inputs larger than this are refused: a picture of them could not be drawn anyway, and reading
// on would only fill the memory.
constexpr size_t kInputLimit = 64u << 20;

// The bytes of the file, or of standard input when there is no path. Fails with
// "<path>: <system text>" or a note that the input is over the limit.
generator::Result<std::string, std::string> read_input(
    const std::optional<std::string>& path, size_t limit = kInputLimit);

// Lines range.first to range.last of the text (each with its line feed, as in the input); an end
// past the last line stops at the last line. Fails when the first line is past the end.
generator::Result<std::string, std::string> select_lines(const std::string& text, const LineRange& range);

} // namespace codepix
