#pragma once

// A TextMate colour theme and the style it gives a token's scopes.
//
// Rules are ranked as vscode-textmate ranks them: a prefix trie over the dot segments of each
// rule's last scope; deeper targets first, then parent selectors compared from the nearest (the
// longer text first), then more parents, then file order; the first whose parents match the
// token's ancestors wins. A token's style is built from the outermost scope inwards, each scope's
// winning rule replacing the font style and, when it sets them, the colours. Unlike
// vscode-textmate, exclusions written with "-" ("source string - comment", "text.html -meta.tag")
// work as in TextMate and Sublime Text: the rule applies only where none of the excluded
// selectors matches the scopes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "textmate/scope/scope_stack.h"
#include "textmate/theme/theme_plist.h"
#include "util/result.h"

namespace generator::textmate {

struct ThemeColor {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const ThemeColor&) const = default;
};

// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (hex digits in any case); anything else is nothing.
std::optional<ThemeColor> parse_theme_color(std::string_view text);

// Font-style flags of a token.
enum FontStyleFlag : uint8_t {
    FontStyleBold = 1,
    FontStyleUnderline = 2,
    FontStyleItalic = 4,
    FontStyleStrikethrough = 8,
};

struct ThemeStyle {
    ThemeColor foreground;
    ThemeColor background;
    uint8_t font_style = 0; // FontStyleFlag bits
    bool operator==(const ThemeStyle&) const = default;
};

// How selectors with "-" read: as TextMate's exclusions (our rendering), or as vscode-textmate reads
// them, as plain words that never match (to compare with it).
enum class Exclusions { TextMate, AsVscodeTextmate };

class Theme {
public:
    // From the text of a .tmTheme file. Fails when the text is not a plist whose root is a
    // dictionary; entries that make no rule (no settings dictionary, bad colours) are skipped.
    static Result<Theme, std::string> parse(
        std::string_view xml, Exclusions exclusions = Exclusions::TextMate);
    // From an already parsed plist (the root dictionary).
    static Result<Theme, std::string> from_plist(
        const PlistValue& root, Exclusions exclusions = Exclusions::TextMate);

    // A copy shares the rules, which never change once built (so copies may be used on several
    // threads at once), and starts a memo of its own.
    Theme(const Theme&);
    Theme& operator=(const Theme&);
    Theme(Theme&&) noexcept;
    Theme& operator=(Theme&&) noexcept;
    ~Theme();

    const std::string& name() const { return m_name; }
    // The style of tokens no rule reaches: the global foreground, background and font style.
    const ThemeStyle& defaults() const { return m_defaults; }
    // Editor colours of the global settings (the entries without a scope), when the theme sets them:
    // the current line's background and the line numbers' colour.
    const std::optional<ThemeColor>& line_highlight() const { return m_line_highlight; }
    const std::optional<ThemeColor>& gutter_foreground() const { return m_gutter_foreground; }

    // The style of a token with these scopes (innermost node); nullptr gives the defaults. Results
    // are remembered per node in this copy, so the nodes must outlive this copy's use (the
    // registry's do) and a copy is used by one thread at a time.
    const ThemeStyle& style(const ScopeStack* scopes) const;

    // Convenience for tests and tools: the style of a space-separated scope path, outermost first.
    ThemeStyle style_of_path(std::string_view path) const;

    // An estimate of the heap the shared rules take.
    std::size_t rule_bytes() const { return m_rule_bytes; }

private:
    struct Trie;
    struct Memo;
    Theme();
    // Applies the winning rule of the innermost scope of `path` (outermost first) to `style`.
    void apply(const std::vector<std::string_view>& path, ThemeStyle& style) const;

    std::string m_name;
    ThemeStyle m_defaults;
    std::optional<ThemeColor> m_line_highlight;
    std::optional<ThemeColor> m_gutter_foreground;
    std::shared_ptr<const Trie> m_trie;
    std::size_t m_rule_bytes = 0;
    std::unique_ptr<Memo> m_memo; // styles by scope node, ranked rules by scope name
};

} // namespace generator::textmate
