#include <gtest/gtest.h>

#include "textmate/theme_folder.h"

namespace generator::textmate {
namespace {

    // The themes the build ships for users: every one must load with our parser and colour code.
    TEST(ShippedThemes, AllParseAndColourCommonScopes)
    {
        auto themes = load_theme_folder(GENERATOR_SHIPPED_THEMES_DIR);
        ASSERT_TRUE(themes.has_value()) << themes.error();
        EXPECT_GE(themes->size(), 11u);
        for (const char* name :
            { "generator-dark", "one-dark-pro", "github-light", "dracula", "solarized-light" })
            EXPECT_TRUE(themes->count(name)) << name;
        for (const auto& [name, theme] : *themes) {
            const ThemeStyle& defaults = theme.defaults();
            EXPECT_NE(defaults.foreground, defaults.background) << name;
            // A theme that gives comments, strings and keywords the plain text colour is a failed
            // conversion (rules lost), not a design.
            int distinct = 0;
            for (const char* path : { "source.x comment.line.x", "source.x string.quoted.double.x",
                     "source.x keyword.control.x" })
                distinct += theme.style_of_path(path).foreground != defaults.foreground;
            EXPECT_GE(distinct, 2) << name;
        }
    }

    TEST(ShippedThemes, DefaultDarkFitsTheWindow)
    {
        auto themes = load_theme_folder(GENERATOR_SHIPPED_THEMES_DIR);
        ASSERT_TRUE(themes.has_value()) << themes.error();
        const Theme& theme = themes->at("generator-dark");
        EXPECT_EQ(theme.defaults().background, (ThemeColor { 0x28, 0x2C, 0x34, 255 }));
        ThemeStyle comment = theme.style_of_path("source.rust comment.line.double-slash.rust");
        EXPECT_EQ(comment.font_style, FontStyleItalic);
    }

} // namespace
} // namespace generator::textmate
