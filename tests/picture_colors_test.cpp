// The colours of the window and its texts: the fixed ones without the settings that change them
// (no theme is even read then), and the theme's where the settings ask for them.

#include <gtest/gtest.h>

#include "components/breadcrumbs.h"
#include "components/line_number.h"
#include "components/rect.h"
#include "picture_colors.h"

namespace generator {
namespace {

    // The std::string wrapped around the macro makes the `+` a string concatenation. The expected
    // colours further down are those of the themes in this folder ("light", "light-plain",
    // "plain-dark"), so an edit to one of them must be matched here.
    const std::string kThemes = std::string(GENERATOR_TEST_DATA) + "/options/themes";

    // Fills in just the fields these tests vary. An absent window_color leaves the window at its
    // fixed colour, and absent lines ask for no highlight, so the theme is consulted only when one
    // of the two asks for it.
    config::TakeSnapshotParams params_with(std::optional<std::string> window_color,
        std::optional<std::vector<config::LineRange>> lines = std::nullopt, std::string theme = "light")
    {
        config::TakeSnapshotParams p;
        p.themes_folder = kThemes;
        p.theme = std::move(theme);
        p.window_color = std::move(window_color);
        p.highlight_lines = std::move(lines);
        return p;
    }

    // Takes channels as 0 to 255 and divides by a float, since an integer division would turn
    // everything below 255 into 0. The window alpha of 237 becomes about 0.929.
    canvas::Color rgba(int r, int g, int b, int a)
    {
        return { r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f };
    }

    // The tolerance is far below one 8-bit step (1/255, about 0.0039), so a channel off by a
    // single level fails. EXPECT rather than ASSERT lets one run report all four channels.
    void expect_color(canvas::Color got, canvas::Color want, const char* what)
    {
        EXPECT_NEAR(got.red, want.red, 1e-6) << what;
        EXPECT_NEAR(got.green, want.green, 1e-6) << what;
        EXPECT_NEAR(got.blue, want.blue, 1e-6) << what;
        EXPECT_NEAR(got.alpha, want.alpha, 1e-6) << what;
    }

    TEST(PictureColors, WithoutTheSettingsTheFixedColoursAndNoThemeRead)
    {
        config::TakeSnapshotParams p = params_with(std::nullopt);
        p.themes_folder = "/nonexistent/themes"; // reading it would fail
        EXPECT_FALSE(needs_theme_colors(p));
        auto colors = resolve_picture_colors(p);
        ASSERT_TRUE(colors);
        PictureColors const fixed;
        expect_color(colors->window, fixed.window, "window");
        expect_color(colors->band, fixed.band, "band");
        EXPECT_EQ(colors->highlighted_number, fixed.highlighted_number);
        // The same colours the components had of their own.
        expect_color(colors->window, components::Rect::kFillColor, "window");
        EXPECT_EQ(colors->line_number, components::LineNumber::kColor);
        EXPECT_EQ(colors->path, components::Breadcrumbs::kColor);
        // An empty list of lines and a dark explicit window need no theme either.
        p.highlight_lines = std::vector<config::LineRange> {};
        // The themes folder is still the nonexistent one, so the success below also shows that a
        // hex window colour is resolved without opening a theme.
        p.window_color = "#336699";
        EXPECT_FALSE(needs_theme_colors(p));
        ASSERT_TRUE(resolve_picture_colors(p));
        expect_color(resolve_picture_colors(p)->window, rgba(0x33, 0x66, 0x99, 237), "dark explicit window");
    }

    TEST(PictureColors, WindowColourFromTheSettingOrTheTheme)
    {
        struct Case {
            const char* name;
            std::string window_color;
            std::string theme;
            canvas::Color window;
            // Whether the window's luminance exceeds 0.5. A dark window keeps the components' own
            // text colours, whether its colour came from the setting or from the theme.
            bool light;
        };
        const Case cases[] = {
            { "explicit, window alpha", "#336699", "light", rgba(0x33, 0x66, 0x99, 237), false },
            { "explicit with alpha", "#33669980", "light", rgba(0x33, 0x66, 0x99, 0x80), false },
            { "explicit light", "#F0F0F0", "light", rgba(0xF0, 0xF0, 0xF0, 237), true },
            { "theme's background, window alpha", "theme", "light", rgba(0xF8, 0xF8, 0xF0, 237), true },
            { "theme's background with its alpha", "theme", "plain-dark", rgba(0x10, 0x18, 0x20, 0xC0),
                false },
        };
        for (const Case& c : cases) {
            auto colors = resolve_picture_colors(params_with(c.window_color, std::nullopt, c.theme));
            ASSERT_TRUE(colors) << c.name;
            expect_color(colors->window, c.window, c.name);
            EXPECT_EQ(relative_luminance(colors->window) > 0.5f, c.light) << c.name;
            if (!c.light) {
                EXPECT_EQ(colors->line_number, components::LineNumber::kColor) << c.name;
                EXPECT_EQ(colors->path, components::Breadcrumbs::kColor) << c.name;
            }
        }
    }

    // "light" supplies a gutter colour, which is taken as it is. "light-plain" takes the fallback,
    // whose 60 % is mixed into the channels: the result is an opaque grey with alpha 255, not
    // black with a reduced alpha.
    TEST(PictureColors, ALightWindowTakesTheGutterColourElseTheForegroundAtSixtyPercent)
    {
        auto gutter = resolve_picture_colors(params_with("theme"));
        ASSERT_TRUE(gutter);
        EXPECT_EQ(gutter->line_number, (TextColor { 0x80, 0x90, 0xA0, 255 }));
        EXPECT_EQ(gutter->path, gutter->line_number);
        // Black at 60 % over white: 102 of 255 for each channel.
        auto mixed = resolve_picture_colors(params_with("theme", std::nullopt, "light-plain"));
        ASSERT_TRUE(mixed);
        EXPECT_EQ(mixed->line_number, (TextColor { 102, 102, 102, 255 }));
    }

    // One range is enough to make the theme count, even with no window colour set. The band and
    // the highlighted number then come from the theme while the rest stays fixed.
    TEST(PictureColors, HighlightedLinesTakeTheThemesLineHighlightElseFaintWhite)
    {
        std::vector<config::LineRange> const lines { { 1, 1 } };
        auto themed = resolve_picture_colors(params_with(std::nullopt, lines));
        ASSERT_TRUE(themed);
        expect_color(themed->band, rgba(0xFF, 0xE0, 0x80, 0x80), "lineHighlight");
        EXPECT_EQ(themed->highlighted_number, (TextColor { 0x20, 0x24, 0x28, 255 }));
        // The window stays the fixed dark one, and so do the other numbers.
        expect_color(themed->window, components::Rect::kFillColor, "window");
        EXPECT_EQ(themed->line_number, components::LineNumber::kColor);
        auto plain = resolve_picture_colors(params_with(std::nullopt, lines, "plain-dark"));
        ASSERT_TRUE(plain);
        // 8 % of 255 is 20.4, kept as the whole level 20. The comparison is tight enough to tell
        // 20/255 (0.0784) from a plain 0.08.
        expect_color(plain->band, rgba(255, 255, 255, 20), "white at 8 %");
        // On a light window white would not show: black at 8 %.
        auto light = resolve_picture_colors(params_with("theme", lines, "light-plain"));
        ASSERT_TRUE(light);
        expect_color(light->band, rgba(0, 0, 0, 20), "black at 8 %");
        EXPECT_EQ(plain->highlighted_number, (TextColor { 0xD0, 0xD0, 0xD0, 255 }));
    }

    TEST(PictureColors, Failures)
    {
        auto bad = resolve_picture_colors(params_with("#12345"));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message(), "Invalid hex color #12345");
        // The word "theme" is matched with its case: "Theme" is taken for a hex colour and refused
        // as one, before any theme matters.
        EXPECT_EQ(resolve_picture_colors(params_with("Theme")).error().message(), "Invalid hex color Theme");
        // The window colour has to be "theme" here, because with a fixed or hex window the missing
        // theme would go unnoticed.
        auto missing = resolve_picture_colors(params_with("theme", std::nullopt, "no-such-theme"));
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), RenderError::Kind::HighlightCodeFailed);
    }

} // namespace
} // namespace generator
