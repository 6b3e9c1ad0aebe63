#pragma once

// What --list-themes and --list-languages print.

#include <string>

#include "util/result.h"

namespace codepix {

// The themes the module finds in the folder, one name a line, sorted; fails with the reason the
// folder cannot be used.
generator::Result<std::string, std::string> theme_listing(const std::string& themes_folder);

// One line per language that --language can choose: its name, its aliases and file extensions.
std::string language_listing();

} // namespace codepix
