/*
 * Loading keeps each file's checked text rather than a built theme, so every theme() call parses
 * again and gives the caller an object of its own.
 */
#include "textmate/theme/theme_folder.h"

#include <vector>

namespace generator::textmate {

Result<ThemeFolder, std::string> ThemeFolder::load(const std::string& folder)
{
    auto files = find_theme_files(folder);
    if (!files)
        return make_error(std::move(files).error());
    ThemeFolder themes;
    for (const auto& file : *files) {
        auto text = read_theme_file(file.path);
        if (!text)
            return make_error(std::move(text).error());
        // Files come sorted by path, so a later one replaces an earlier one of the same stem: of
        // a/X.tmTheme and b/X.tmTheme, b's text stays.
        themes.m_texts.insert_or_assign(file.path.stem().string(), std::move(text).value());
    }
    return themes;
}

std::vector<std::string> ThemeFolder::names() const
{
    std::vector<std::string> names;
    names.reserve(m_texts.size());
    // The map's key order is what sorts the list.
    for (const auto& [name, text] : m_texts)
        names.push_back(name);
    return names;
}

std::optional<Theme> ThemeFolder::theme(const std::string& name) const
{
    auto it = m_texts.find(name);
    if (it == m_texts.end())
        return std::nullopt;
    // Checked when loaded, so this parse succeeds.
    auto theme = Theme::parse(it->second);
    if (!theme)
        return std::nullopt;
    return std::move(theme).value();
}

} // namespace generator::textmate
