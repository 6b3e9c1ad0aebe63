#pragma once

// The themes a caller keeps in a folder: every regular file below it, at any depth, whose
// extension is "tmTheme" in any letter case, registered under its file name without the extension.

#include <map>
#include <string>

#include "textmate/theme.h"
#include "util/result.h"

namespace generator::textmate {

// Reads and parses every theme file under `folder`. Fails, with a short reason, when the folder
// cannot be walked or any theme file cannot be read or parsed. Two files with one name: the one
// whose path sorts last is kept.
Result<std::map<std::string, Theme>, std::string> load_theme_folder(const std::string& folder);

// True for "tmTheme" in any ASCII letter case (the extension without its dot).
bool is_theme_extension(std::string_view extension);

} // namespace generator::textmate
