#pragma once

// Expanding the home directory in the save path.

#include <string>

#include "util/result.h"

namespace generator {

// "~" where it starts the path ("~" alone or "~/..."), and "$HOME" wherever it stands, become the
// value of HOME, inserted literally (inserted text is not scanned again). HOME is read only when
// the path holds one of the two; nothing else is changed. Fails with "environment variable not
// found" when HOME is needed and unset, and with "environment variable was not valid unicode: "
// followed by the value in double quotes, invalid bytes escaped as \xNN, when it is not UTF-8.
Result<std::string, std::string> parse_save_path(std::string path);

// The text in double quotes: valid UTF-8 kept, quotes, backslashes and control characters escaped,
// bytes that are not UTF-8 written as \xNN.
std::string quote_escaped(std::string_view text);

} // namespace generator
