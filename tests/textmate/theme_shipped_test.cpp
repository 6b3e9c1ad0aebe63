#include <gtest/gtest.h>

#include <filesystem>

#include "textmate/theme/theme_folder.h"

namespace generator::textmate {
namespace {

    // The themes the build ships for users: every one must load with our parser and colour code.
    TEST(ShippedThemes, AllParseAndColourCommonScopes)
    {
        auto themes = ThemeFolder::load(GENERATOR_SHIPPED_THEMES_DIR);
        ASSERT_TRUE(themes.has_value()) << themes.error();
        EXPECT_GE(themes->size(), 11u);
        for (const char* name :
            { "generator-dark", "one-dark-pro", "github-light", "dracula", "solarized-light" })
            EXPECT_TRUE(themes->contains(name)) << name;
        for (const auto& file : std::filesystem::directory_iterator(GENERATOR_SHIPPED_THEMES_DIR)) {
            if (file.path().extension() != ".tmTheme")
                continue;
            const std::string name = file.path().stem().string();
            auto built = themes->theme(name);
            ASSERT_TRUE(built.has_value()) << name;
            const Theme& theme = *built;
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
        auto themes = ThemeFolder::load(GENERATOR_SHIPPED_THEMES_DIR);
        ASSERT_TRUE(themes.has_value()) << themes.error();
        auto theme = themes->theme("generator-dark");
        ASSERT_TRUE(theme.has_value());
        EXPECT_EQ(theme->defaults().background, (ThemeColor { 0x28, 0x2C, 0x34, 255 }));
        ThemeStyle comment = theme->style_of_path("source.rust comment.line.double-slash.rust");
        EXPECT_EQ(comment.font_style, FontStyleItalic);
    }

} // namespace
} // namespace generator::textmate
