/*
 * Builds the two listings as text for the caller to print. Theme names come from loading the
 * folder, which can fail; languages come from the built-in grammars, filtered, sorted by name and
 * laid out in columns.
 */
#include "listing.h"

#include <algorithm>

#include "settings.h"
#include "textmate/collection.h"
#include "textmate/theme_folder.h"

namespace codepix {

namespace textmate = generator::textmate;

generator::Result<std::string, std::string> theme_listing(const std::string& themes_folder)
{
    auto folder = textmate::ThemeFolder::load(themes_folder);
    if (!folder)
        return generator::make_error(std::move(folder).error());
    std::string text;
    for (const std::string& name : folder->names())
        text += name + "\n";
    return text;
}

std::string language_listing()
{
    struct Row {
        // Points into the built-in list, which has to stay in place until the text is built.
        const textmate::GrammarInfo* grammar;
        std::string extensions;
    };
    std::vector<Row> rows;
    for (const auto& grammar : textmate::builtin_grammars()) {
        // Grammars that only serve inside others, and those no extension leads to, cannot be chosen.
        if (grammar.language.empty() || !extension_choosing(grammar))
            continue;
        std::string extensions;
        for (const auto& extension : grammar.extensions) {
            // Compared by address: an extension claimed by several grammars is shown only beside
            // the one the lookup picks.
            if (textmate::find_by_extension(extension) == &grammar)
                extensions += (extensions.empty() ? "" : " ") + extension;
        }
        rows.push_back({ &grammar, std::move(extensions) });
    }
    std::sort(rows.begin(), rows.end(),
        [](const Row& a, const Row& b) { return a.grammar->language < b.grammar->language; });

    // The widths need all rows first. With a longest name of 10, a name of 3 gets 9 spaces, so the
    // next column starts at offset 12 on each line.
    size_t name_width = 0, display_width = 0;
    for (const auto& row : rows) {
        name_width = std::max(name_width, row.grammar->language.size());
        display_width = std::max(display_width, row.grammar->display_name.size());
    }
    std::string text;
    for (const auto& row : rows) {
        const auto& grammar = *row.grammar;
        text += grammar.language + std::string(name_width - grammar.language.size() + 2, ' ');
        text += grammar.display_name + std::string(display_width - grammar.display_name.size() + 2, ' ');
        text += row.extensions + "\n";
    }
    return text;
}

} // namespace codepix
