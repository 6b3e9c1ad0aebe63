#include "settings.h"

#include <algorithm>

#include "textmate/collection.h"

namespace codepix {

using generator::lua::HostDictionary;
using generator::lua::HostValue;
namespace textmate = generator::textmate;

namespace {

    constexpr const char* k_plain_text_extension = "txt";

    std::string ascii_lower(std::string text)
    {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        return text;
    }

} // namespace

std::optional<std::string> extension_choosing(const textmate::GrammarInfo& grammar)
{
    for (const std::string& extension : grammar.extensions) {
        if (textmate::find_by_extension(extension) == &grammar)
            return extension;
    }
    return std::nullopt;
}

std::string extension_for_language(const std::string& language)
{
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
    line = line.substr(0, line.find('\n'));
    if (const textmate::GrammarInfo* grammar = textmate::find_by_first_line(line)) {
        if (auto extension = extension_choosing(*grammar))
            return *extension;
    }
    return k_plain_text_extension;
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
    if (invocation.line_numbers) {
        const uint64_t first = invocation.start_line.value_or(invocation.lines ? invocation.lines->first : 1);
        set("start_line_number", HostValue(int64_t(std::min<uint64_t>(first, INT64_MAX))));
    }
    if (invocation.delivery == Delivery::File)
        set("save_path", invocation.output_path);
    for (const auto& [key, value] : invocation.settings)
        set(key, value);
    return table;
}

generator::Result<generator::config::TakeSnapshotParams, std::string> snapshot_params(
    const Invocation& invocation, const SettingsInputs& inputs)
{
    return generator::config::take_snapshot_params_from(HostValue(settings_table(invocation, inputs)));
}

} // namespace codepix
