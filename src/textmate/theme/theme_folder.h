#pragma once

// The themes a caller keeps in a folder: every regular file below it, at any depth, whose
// extension is "tmTheme" in any letter case, registered under its file name without the extension.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textmate/theme/theme.h"
#include "textmate/theme/theme_files.h"
#include "util/result.h"

namespace generator::textmate {

class ThemeFolder {
public:
    // Reads every theme file under `folder` and checks that each is a plist whose root is a
    // dictionary. Fails, with a short reason, when the folder cannot be walked or any theme file
    // cannot be read or parsed; a file over 16 MiB counts as one that cannot be parsed, found out
    // from its size without reading it. Two files with one name: the one whose path sorts last is kept.
    static Result<ThemeFolder, std::string> load(const std::string& folder);

    std::size_t size() const { return m_texts.size(); }
    bool contains(const std::string& name) const { return m_texts.count(name) != 0; }
    // The registered names, sorted (for listings).
    std::vector<std::string> names() const;

    // The theme registered under `name` (exact, case-sensitive), built on request: only the theme
    // in use pays for its rules. Nothing when no file has that name.
    std::optional<Theme> theme(const std::string& name) const;

private:
    std::map<std::string, std::string> m_texts; // name -> file text, already checked
};

} // namespace generator::textmate
