#include "textmate/theme/theme_folder.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "util/whole_file.h"

namespace generator::textmate {

namespace fs = std::filesystem;

bool is_theme_extension(std::string_view extension)
{
    constexpr std::string_view wanted = "tmtheme";
    return std::equal(extension.begin(), extension.end(), wanted.begin(), wanted.end(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

namespace {

    // The largest shipped theme is 70 kB; a file over this is no theme (a sparse 6 GB file was read
    // whole: 35 s and 18.9 GB before it failed to parse).
    constexpr size_t kMaxThemeBytes = size_t(16) << 20;

    Result<std::string, std::string> read_file(const fs::path& path)
    {
        auto text = util::read_regular_file(path.c_str(), kMaxThemeBytes);
        if (!text)
            return make_error("cannot read " + path.string() + ": " + text.error().text(kMaxThemeBytes));
        return std::move(*text);
    }

} // namespace

Result<ThemeFolder, std::string> ThemeFolder::load(const std::string& folder)
{
    std::error_code error;
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(folder, error);
    if (error)
        return make_error("cannot walk " + folder + ": " + error.message());
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return make_error("cannot walk " + folder + ": " + error.message());
        const fs::path& path = it->path();
        std::string extension = path.extension().string();
        if (extension.size() < 2 || !is_theme_extension(std::string_view(extension).substr(1)))
            continue;
        std::error_code status_error;
        if (!it->is_regular_file(status_error))
            continue;
        files.push_back(path);
    }
    if (error)
        return make_error("cannot walk " + folder + ": " + error.message());
    std::sort(files.begin(), files.end());

    ThemeFolder themes;
    for (const auto& path : files) {
        auto text = read_file(path);
        if (!text)
            return make_error(std::move(text).error());
        auto kind = check_plist(*text);
        if (!kind)
            return make_error(path.string() + ": " + kind.error());
        if (*kind != PlistValue::Kind::Dict)
            return make_error(path.string() + ": the plist's root is not a dictionary");
        themes.m_texts.insert_or_assign(path.stem().string(), std::move(text).value());
    }
    return themes;
}

std::vector<std::string> ThemeFolder::names() const
{
    std::vector<std::string> names;
    names.reserve(m_texts.size());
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
