/*
 * Builds the module's settings table from defaults and options, then converts it to the snapshot
 * parameters. Highlighted lines are checked in the input's numbering first and translated to the
 * picture's numbering while the table is filled. Languages are passed on as file extensions, each
 * tested against the collection's own lookup so that it leads back to the intended grammar. If the
 * conversion fails, it is repeated with single settings left out to find the option to name.
 */
#include "settings.h"

#include <algorithm>

#include "textmate/collection/collection.h"

namespace codepix {

using generator::lua::HostDictionary;
using generator::lua::HostValue;
namespace textmate = generator::textmate;

namespace {

    constexpr const char* kPlainTextExtension = "txt";

    // Changes only A to Z, whatever the locale; the bytes of UTF-8 letters pass through untouched.
    std::string ascii_lower(std::string text)
    {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        return text;
    }

    // The first line of the input pictured, counted as --lines counts them, and how many follow.
    uint64_t first_input_line(const Invocation& invocation)
    {
        return invocation.lines ? invocation.lines->first : 1;
    }

    // Line feeds plus one: "a\nb" gives 2 and empty code gives 1. A final line feed would count
    // one line more, so the caller strips it beforehand.
    uint64_t line_count(const std::string& code)
    {
        return uint64_t(std::count(code.begin(), code.end(), '\n')) + 1;
    }

    // The picture's number of each line: from --start-line, the first line of --lines, or 1.
    std::optional<uint64_t> first_picture_line(const Invocation& invocation)
    {
        if (!invocation.line_numbers)
            return std::nullopt;
        return invocation.start_line.value_or(first_input_line(invocation));
    }

    // The highlighted lines as the picture numbers them; the module counts from 1 without numbers.
    HostValue picture_highlight_lines(const Invocation& invocation)
    {
        const uint64_t from = first_input_line(invocation);
        const uint64_t to = first_picture_line(invocation).value_or(1);
        auto picture_line = [&](uint64_t line) {
            return HostValue(int64_t(std::min<uint64_t>(line - from + to, INT64_MAX)));
        };
        generator::lua::HostArray lines;
        for (const auto& [first, last] : invocation.highlight_lines)
            lines.emplace_back(generator::lua::HostArray { picture_line(first), picture_line(last) });
        return lines;
    }

} // namespace

std::optional<std::string> extension_choosing(const textmate::GrammarInfo& grammar)
{
    // Compares addresses, so `grammar` must be the collection's own entry; a copy would never
    // match. The first extension that leads back wins.
    for (const std::string& extension : grammar.extensions) {
        if (textmate::find_by_extension(extension) == &grammar)
            return extension;
    }
    return std::nullopt;
}

std::string extension_for_language(const std::string& language)
{
    // The exact spelling is tried before the lowered one, and display names come last, with the
    // spelling as given.
    const textmate::GrammarInfo* grammar = textmate::find_by_language_or_scope(language);
    if (!grammar)
        grammar = textmate::find_by_language_or_scope(ascii_lower(language));
    if (!grammar)
        grammar = textmate::find_by_display_name(language);
    if (grammar) {
        if (auto extension = extension_choosing(*grammar))
            return *extension;
    }
    // An extension ("rs"), or a name the module will report as unknown.
    return language;
}

std::string extension_for_first_line(const std::string& code)
{
    std::string_view line(code);
    // Without a line feed find gives npos and substr keeps the whole text, so one-line and empty
    // code need no special case.
    line = line.substr(0, line.find('\n'));
    if (const textmate::GrammarInfo* grammar = textmate::find_by_first_line(line)) {
        if (auto extension = extension_choosing(*grammar))
            return *extension;
    }
    return kPlainTextExtension;
}

HostDictionary settings_table(const Invocation& invocation, const SettingsInputs& inputs)
{
    const std::string path = invocation.input_path.value_or("");
    HostDictionary table;
    auto set
        = [&](std::string key, HostValue value) { set_setting(table, std::move(key), std::move(value)); };
    set("mac_window_bar", true);
    set("watermark", "");
    set("code_font_family", "monospace");
    set("watermark_font_family", "sans-serif");
    set("code", inputs.code);
    set("code_file_path", path);
    // For a named file without --language the key is left out, and the path in code_file_path is
    // all the table says about the language.
    if (invocation.language)
        set("extension", extension_for_language(*invocation.language));
    else if (!invocation.input_path)
        set("extension", extension_for_first_line(inputs.code));
    set("themes_folder", invocation.themes_folder.value_or(inputs.default_themes_folder));
    set("fonts_folder", inputs.home.empty() ? std::string() : inputs.home + "/.local/share/fonts");
    set("theme", "generator-dark");
    set("bg_theme", "default");
    set("file_path", path);
    set("breadcrumbs_separator", "/");
    set("has_breadcrumbs", false);
    if (auto first = first_picture_line(invocation))
        set("start_line_number", HostValue(int64_t(std::min<uint64_t>(*first, INT64_MAX))));
    if (!invocation.highlight_lines.empty())
        set("highlight_lines", picture_highlight_lines(invocation));
    if (invocation.delivery == Delivery::File)
        set("save_path", invocation.output_path);
    // Applied last because a later set replaces an earlier one: a "theme" given here overrides
    // generator-dark.
    for (const auto& [key, value] : invocation.settings)
        set(key, value);
    return table;
}

generator::Result<generator::config::TakeSnapshotParams, std::string> snapshot_params(
    const Invocation& invocation, const SettingsInputs& inputs)
{
    // Lines outside the picture are named as the user counted them, not as the picture does.
    const uint64_t first = first_input_line(invocation);
    // Counted from the code, so an open range such as "10:" gets a real end: three lines from 10
    // give 10 + 2 = 12.
    const uint64_t last = first + (line_count(inputs.code) - 1);
    for (const auto& range : invocation.highlight_lines) {
        for (uint64_t line : { range.first, range.second }) {
            if (line < first || line > last)
                return generator::make_error("--highlight-lines: line " + std::to_string(line)
                    + " is not among the pictured lines " + std::to_string(first) + " to "
                    + std::to_string(last));
        }
    }
    // Kept as a variable and copied into the conversion, since the search below needs the table
    // again.
    HostDictionary table = settings_table(invocation, inputs);
    auto params = generator::config::take_snapshot_params_from(HostValue(table));
    if (params)
        return params;
    // The module's message does not name its key: find the option whose value it is about by
    // converting again without it. Only these options' values reach the module unchecked.
    static constexpr std::pair<std::string_view, std::string_view> checked_by_module[]
        = { { "scale", "--scale" }, { "tab_width", "--tab-width" }, { "window_color", "--window-color" } };
    // An option is to blame if the error goes away or changes without its key. With a bad scale
    // and a bad tab width, dropping the scale brings up a different message, so the first error is
    // still put down to --scale.
    for (const auto& [key, option] : checked_by_module) {
        auto without = table;
        std::erase_if(without, [&](const auto& pair) { return pair.first == key; });
        // Nothing was erased, so the option was not given, and converting the same table again
        // would tell nothing new.
        if (without.size() == table.size())
            continue;
        auto again = generator::config::take_snapshot_params_from(HostValue(std::move(without)));
        if (again || again.error() != params.error())
            return generator::make_error(std::string(option) + ": " + params.error());
    }
    // No option could be singled out, so the module's message goes back without a prefix.
    return params;
}

} // namespace codepix
