// The whole picture: sizes of the composed tree, pixel probes, hidden parts keeping their room,
// and every error that drawing can end with.

#include "snapshot.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canvas/canvas.h"
#include "components/background.h"
#include "components/breadcrumbs.h"
#include "components/code_block.h"
#include "components/editor/code.h"
#include "components/editor/mac_title_bar.h"
#include "components/line_number.h"
#include "components/rect.h"
#include "components/watermark.h"
#include "picture_colors.h"
#include "util/temp_dir.h"

namespace generator {
namespace {

    const std::string kThemes = std::string(GENERATOR_TEST_DATA) + "/pipeline/themes";

    // The worked example: one line of 12 bytes, numbers from 1, title bar, no path line, no watermark.
    config::TakeSnapshotParams example()
    {
        config::TakeSnapshotParams p;
        p.mac_window_bar = true;
        p.code_font_family = "DejaVu Sans Mono";
        p.watermark_font_family = "DejaVu Sans";
        p.code = "let a = 1234";
        p.code_file_path = "/nonexistent/example.rs";
        p.extension = "rs";
        p.themes_folder = kThemes;
        p.fonts_folder = "/nonexistent/fonts";
        p.theme = "pipeline";
        p.bg_theme = "default";
        p.file_path = "src/main.rs";
        p.breadcrumbs_separator = " > ";
        p.has_breadcrumbs = false;
        p.start_line_number = 1;
        return p;
    }

    canvas::Canvas render(config::TakeSnapshotParams params)
    {
        auto canvas = take_snapshot(std::move(params));
        EXPECT_TRUE(canvas.has_value()) << (canvas ? "" : canvas.error().message());
        if (!canvas)
            return std::move(canvas::Canvas::create(1, 1)).value();
        return std::move(canvas).value();
    }

    struct Rgb {
        int r, g, b;
    };

    ::testing::AssertionResult near(canvas::Canvas::Rgba got, Rgb want, int tolerance)
    {
        if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance
            && std::abs(got.b - want.b) <= tolerance && got.a == 255)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a) << " want "
            << want.r << "," << want.g << "," << want.b;
    }

    // Text ink: pixels clearly brighter than the window colour (55..66 over white, ~40 over dark).
    bool is_ink(canvas::Canvas::Rgba p, int threshold) { return std::max({ p.r, p.g, p.b }) > threshold; }

    // First row (and leftmost column) inside [x0, x1) x [y0, y1) holding a pixel brighter than threshold.
    struct Ink {
        int top = -1, left = -1, count = 0;
    };
    Ink find_ink(const canvas::Canvas& c, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, int threshold)
    {
        Ink ink;
        for (uint32_t y = y0; y < std::min(y1, c.height()); ++y)
            for (uint32_t x = x0; x < std::min(x1, c.width()); ++x)
                if (is_ink(c.pixel(x, y), threshold)) {
                    if (ink.top < 0)
                        ink.top = int(y);
                    if (ink.left < 0 || int(x) < ink.left)
                        ink.left = int(x);
                    ++ink.count;
                }
        return ink;
    }

    // Every band, drawn on its own as the PNG stream draws it, holds the rows of the whole picture.
    void expect_bands_match_whole(const canvas::Canvas& canvas, std::initializer_list<uint32_t> band_sizes)
    {
        const uint8_t* whole = canvas.data();
        ASSERT_NE(whole, nullptr);
        for (uint32_t rows : band_sizes) {
            std::vector<uint8_t> band(canvas.stride() * rows);
            int differing = 0;
            for (uint32_t y = 0; y < canvas.height(); y += rows) {
                uint32_t const n = std::min(rows, canvas.height() - y);
                canvas.render_rows(y, n, band.data(), canvas.stride());
                if (std::memcmp(band.data(), whole + canvas.stride() * y, canvas.stride() * n) != 0
                    && differing++ < 3)
                    ADD_FAILURE() << rows << "-row bands: the band at row " << y << " differs";
            }
            EXPECT_EQ(differing, 0) << rows << "-row bands";
        }
    }

    TEST(TakeSnapshot, WorkedExampleSize)
    {
        canvas::Canvas canvas = render(example());
        EXPECT_EQ(canvas.width(), 1234u);
        EXPECT_EQ(canvas.height(), 750u);

        auto with_mark = example();
        with_mark.watermark = "made here";
        canvas::Canvas marked = render(std::move(with_mark));
        EXPECT_EQ(marked.width(), 1234u);
        EXPECT_EQ(marked.height(), 861u);
    }

    // Wraps a component of the real tree (and, recursively, its children) and records where the
    // framework draws it.
    class Recorder final : public components::Component {
    public:
        using Log = std::vector<std::pair<const components::Component*, components::RenderParams>>;
        Recorder(const components::Component& inner, Log& log)
            : m_inner(inner)
            , m_log(log)
        {
            for (const auto& child : inner.children())
                m_children.push_back(std::make_unique<Recorder>(*child, log));
        }
        std::span<const std::unique_ptr<components::Component>> children() const override
        {
            return m_children;
        }
        bool render_condition() const override { return m_inner.render_condition(); }
        components::RawComponentStyle style() const override { return m_inner.style(); }
        Result<void, RenderError> draw_self(canvas::Canvas& canvas,
            const components::ComponentContext& context, components::RenderParams position,
            const components::ComponentStyle& style) const override
        {
            m_log.push_back({ &m_inner, position });
            return m_inner.draw_self(canvas, context, position, style);
        }

    private:
        const components::Component& m_inner;
        Log& m_log;
        components::Children m_children;
    };

    template<typename T> std::optional<components::RenderParams> position_of(const Recorder::Log& log)
    {
        for (const auto& [component, position] : log)
            if (dynamic_cast<const T*>(component))
                return position;
        return std::nullopt;
    }

    struct PositionCase {
        const char* name;
        void (*change)(config::TakeSnapshotParams&);
        std::optional<components::RenderParams> title_bar, breadcrumbs, code_block, line_number, code,
            watermark;
    };

    TEST(TakeSnapshot, PositionsInTheTree)
    {
        using P = components::RenderParams;
        const PositionCase cases[] = {
            { "Example", [](auto&) {}, P { 142, 102 }, P { 142, 118 }, P { 142, 128 }, P { 142, 128 },
                P { 142 + 19.05f, 128 }, P { 122, 122 + 86 } },
            { "BreadcrumbsShown", [](auto& p) { p.has_breadcrumbs = true; }, P { 142, 102 }, P { 142, 123 },
                P { 142, 153 }, P { 142, 153 }, P { 142 + 19.05f, 153 }, P { 122, 122 + 106 } },
            { "TitleBarHidden",
                [](auto& p) {
                    p.mac_window_bar = false;
                    p.has_breadcrumbs = true;
                },
                std::nullopt, P { 142, 107 }, P { 142, 137 }, P { 142, 137 }, P { 142 + 19.05f, 137 },
                P { 122, 122 + 106 } },
            { "NumbersHidden", [](auto& p) { p.start_line_number = std::nullopt; }, P { 142, 102 },
                P { 142, 118 }, P { 142, 128 }, std::nullopt, P { 142, 128 }, P { 122, 122 + 86 } },
            { "Watermark", [](auto& p) { p.watermark = "w"; }, P { 142, 102 }, P { 142, 118 }, P { 142, 128 },
                P { 142, 128 }, P { 142 + 19.05f, 128 }, P { 122, 137 + 86 } },
        };
        for (const PositionCase& c : cases) {
            SCOPED_TRACE(c.name);
            auto params = example();
            c.change(params);
            SnapshotTree tree = build_snapshot_tree(std::move(params));
            Recorder::Log log;
            components::Children wrapped;
            for (const auto& child : tree.root.children())
                wrapped.push_back(std::make_unique<Recorder>(*child, log));
            components::Container root(std::move(wrapped));
            ASSERT_TRUE(draw_root(root, tree.context).has_value());

            EXPECT_EQ(position_of<components::Background>(log), (P { 122, 82 }));
            EXPECT_EQ(position_of<components::Rect>(log), (P { 122, 82 }));
            EXPECT_EQ(position_of<components::MacTitleBar>(log), c.title_bar);
            EXPECT_EQ(position_of<components::Breadcrumbs>(log), c.breadcrumbs);
            EXPECT_EQ(position_of<components::CodeBlock>(log), c.code_block);
            EXPECT_EQ(position_of<components::LineNumber>(log), c.line_number);
            auto code = position_of<components::Code>(log);
            ASSERT_TRUE(code.has_value());
            EXPECT_FLOAT_EQ(code->x, c.code->x);
            EXPECT_FLOAT_EQ(code->y, c.code->y);
            EXPECT_EQ(position_of<components::Watermark>(log), c.watermark);
        }
    }

    TEST(TakeSnapshot, PixelProbes)
    {
        canvas::Canvas canvas = render(example());
        // Corners show the gradient: its first colour on the left, the flat last one on the right.
        EXPECT_TRUE(near(canvas.pixel(0, 0), { 0x3A, 0x1C, 0x71 }, 1));
        EXPECT_TRUE(near(canvas.pixel(0, 749), { 0x3A, 0x1C, 0x71 }, 1));
        EXPECT_TRUE(near(canvas.pixel(1233, 0), { 0xFF, 0xAF, 0x7B }, 0));
        EXPECT_TRUE(near(canvas.pixel(1233, 749), { 0xFF, 0xAF, 0x7B }, 0));
        // The middle stop at half the width, above the window.
        EXPECT_TRUE(near(canvas.pixel(617, 100), { 0xD7, 0x6D, 0x77 }, 2));
        // The buttons.
        EXPECT_TRUE(near(canvas.pixel(450, 330), { 0xFF, 0x5E, 0x57 }, 0));
        EXPECT_TRUE(near(canvas.pixel(525, 330), { 0xFF, 0xBA, 0x2E }, 0));
        EXPECT_TRUE(near(canvas.pixel(600, 330), { 0x2B, 0xC8, 0x41 }, 0));
        // The window's corner pixel is background, its inside is dark.
        EXPECT_EQ(canvas.pixel(366, 246), canvas.pixel(366, 240));
        EXPECT_LT(canvas.pixel(700, 480).r, 70);
    }

    TEST(TakeSnapshot, WindowOverAKnownBackground)
    {
        auto params = example();
        params.bg_color = "#FFFFFF";
        canvas::Canvas canvas = render(std::move(params));
        EXPECT_TRUE(near(canvas.pixel(0, 0), { 255, 255, 255 }, 0));
        EXPECT_TRUE(near(canvas.pixel(366, 246), { 255, 255, 255 }, 0));
        // #282C34 x 237/255 + white x 18/255, in the window's bottom padding.
        EXPECT_TRUE(near(canvas.pixel(700, 480), { 55, 59, 66 }, 1));
        EXPECT_TRUE(near(canvas.pixel(400, 260), { 55, 59, 66 }, 1));
    }

    TEST(TakeSnapshot, CodeAndLineNumbersAreDrawnInTheirBoxes)
    {
        canvas::Canvas canvas = render(example());
        // Code box from (161.05, 128) units: pixels from x 483, rows 384..444; text brighter than 150.
        // Inside the window, clear of its rounded corners (radius 48 px).
        Ink code = find_ink(canvas, 380, 860, 356, 450, 150);
        ASSERT_GT(code.count, 0);
        EXPECT_GE(code.left, 483);
        EXPECT_GE(code.top, 384);
        EXPECT_LT(code.top, 444);
        // The number "1" in #495162 left of it: green above the window's ~45.
        int number_pixels = 0;
        for (uint32_t y = 384; y < 444; ++y)
            for (uint32_t x = 426; x < 480; ++x)
                number_pixels += canvas.pixel(x, y).g > 65;
        EXPECT_GT(number_pixels, 10);
    }

    TEST(TakeSnapshot, HiddenTitleBarKeepsItsRoomAtTheBottom)
    {
        canvas::Canvas shown = render(example());
        auto params = example();
        params.mac_window_bar = false;
        canvas::Canvas hidden = render(std::move(params));
        EXPECT_EQ(hidden.width(), shown.width());
        EXPECT_EQ(hidden.height(), shown.height());
        EXPECT_LT(hidden.pixel(450, 330).r, 100) << "no red button";
        // Right of the buttons, inside the window and clear of its rounded corners.
        Ink with_bar = find_ink(shown, 630, 815, 260, 500, 150);
        Ink without = find_ink(hidden, 630, 815, 260, 500, 150);
        ASSERT_GT(without.count, 0);
        EXPECT_EQ(with_bar.top - without.top, 48); // 16 units up
        EXPECT_EQ(with_bar.count, without.count);
    }

    TEST(TakeSnapshot, HiddenLineNumbersKeepTheirMargin)
    {
        canvas::Canvas shown = render(example());
        auto params = example();
        params.start_line_number = std::nullopt;
        canvas::Canvas hidden = render(std::move(params));
        // The column keeps its 10-unit margin but loses its 9.05 of digits: (411.65 - 9.05) x 3.
        EXPECT_EQ(hidden.width(), 1207u);
        EXPECT_EQ(hidden.height(), shown.height());
        Ink with_numbers = find_ink(shown, 380, 860, 384, 444, 150);
        Ink without = find_ink(hidden, 380, 860, 384, 444, 150);
        // The code moves left by the column's outer width, 19.05 units.
        EXPECT_NEAR(with_numbers.left - without.left, 57, 1);
        int number_pixels = 0;
        for (uint32_t y = 384; y < 444; ++y)
            for (uint32_t x = 366; x < 424; ++x)
                number_pixels += hidden.pixel(x, y).g > 65;
        EXPECT_EQ(number_pixels, 0);
    }

    TEST(TakeSnapshot, BreadcrumbsTakeRoomOnlyWhenShown)
    {
        auto shown_params = example();
        shown_params.has_breadcrumbs = true;
        canvas::Canvas shown = render(std::move(shown_params));
        EXPECT_EQ(shown.width(), 1234u);
        EXPECT_EQ(shown.height(), 810u); // 15 + 5 units more
        // "src > main.rs" in #80848B from (142, 123): rows 369..414.
        int crumb_pixels = 0;
        for (uint32_t y = 369; y < 414; ++y)
            for (uint32_t x = 426; x < 800; ++x)
                crumb_pixels += shown.pixel(x, y).g > 100;
        EXPECT_GT(crumb_pixels, 20);

        // Hidden: the file path changes nothing, not a pixel.
        canvas::Canvas hidden = render(example());
        auto other = example();
        other.file_path = "a/very/long/path/that/would/widen/the/window/if/it/were/shown.rs";
        canvas::Canvas hidden_other = render(std::move(other));
        ASSERT_EQ(hidden.height(), hidden_other.height());
        ASSERT_EQ(hidden.width(), hidden_other.width());
        EXPECT_TRUE(std::equal(
            hidden.data(), hidden.data() + hidden.stride() * hidden.height(), hidden_other.data()));
    }

    TEST(TakeSnapshot, LongBreadcrumbsWidenTheWindow)
    {
        auto params = example();
        params.has_breadcrumbs = true;
        params.file_path = std::string(50, 'x'); // 400 units at 8 per byte
        canvas::Canvas canvas = render(std::move(params));
        EXPECT_EQ(canvas.width(), 2052u); // (400 + 40 + 244) x 3
    }

    TEST(TakeSnapshot, WatermarkInkAroundTheCentre)
    {
        auto params = example();
        params.watermark = "W";
        canvas::Canvas canvas = render(std::move(params));
        // The line's top is 55 units below the window (82 + 86 + 55 = 223 units, row 669).
        Ink mark = find_ink(canvas, 567, 667, 669, 729, 235);
        ASSERT_GT(mark.count, 20);
        Ink elsewhere = find_ink(canvas, 0, 500, 669, 729, 235);
        EXPECT_EQ(elsewhere.count, 0);
        Ink above = find_ink(canvas, 567, 667, 504, 669, 235);
        EXPECT_EQ(above.count, 0);
    }

    TEST(TakeSnapshot, ErrorsComeBackUnchanged)
    {
        struct Case {
            const char* name;
            void (*change)(config::TakeSnapshotParams&);
            std::string message;
        };
        const Case cases[] = {
            { "UnknownTheme", [](auto& p) { p.bg_theme = "Sea"; },
                "Unable to parse unknown background theme Sea" },
            { "ShortColour", [](auto& p) { p.bg_color = "#12345"; }, "Invalid hex color #12345" },
            { "NotHexColour", [](auto& p) { p.bg_color = "#GG0000"; }, "Invalid hex color #GG0000" },
            { "UnknownExtension", [](auto& p) { p.extension = "nope"; },
                "No such highlight syntax for nope" },
            { "EmptyExtension", [](auto& p) { p.extension = ""; }, "No such highlight syntax for " },
            { "MissingFile",
                [](auto& p) {
                    p.extension = std::nullopt;
                    p.code_file_path = "/nonexistent/zzqq";
                },
                "No such file /nonexistent/zzqq" },
            { "MissingThemesFolder", [](auto& p) { p.themes_folder = "/nonexistent/themes"; },
                "Highlight code failed!" },
            { "UnknownSyntaxTheme", [](auto& p) { p.theme = "nope"; }, "Highlight code failed!" },
            // The background is drawn before the code: its error wins.
            { "BackgroundBeforeCode",
                [](auto& p) {
                    p.bg_theme = "nope";
                    p.extension = "nope";
                },
                "Unable to parse unknown background theme nope" },
        };
        for (const Case& c : cases) {
            // Also with a fonts folder new to the process, whose font system is made on a helper
            // while the code is highlighted: the same error, in the same order.
            for (bool new_fonts_folder : { false, true }) {
                SCOPED_TRACE(std::string(c.name) + (new_fonts_folder ? ", new fonts folder" : ""));
                test::TempDir fonts("snapshot-fonts");
                auto params = example();
                if (new_fonts_folder)
                    params.fonts_folder = fonts.path().string();
                c.change(params);
                auto canvas = take_snapshot(std::move(params));
                ASSERT_FALSE(canvas.has_value());
                ASSERT_TRUE(canvas.error().render.has_value());
                EXPECT_EQ(canvas.error().message(), c.message);
            }
        }
    }

    TEST(TakeSnapshot, OverLongLinesWrapWithinTheRasterisersWidth)
    {
        // The code and the path line stop at 10,000 units and wrap there; a row of the code holds
        // 1,111 characters of DejaVu Sans Mono, a row of the path 1,363. Every picture stays within
        // Cairo's 32,767 pixels, even beside the widest line-number column.
        struct Case {
            const char* name;
            std::function<void(config::TakeSnapshotParams&)> change;
            uint32_t width, height;
        };
        for (const Case& c : {
                 // (19.05 + 10000 + 40 + 244) x 3; four rows: (80 + 10 + 16 + 40 + 164) x 3.
                 Case { "LineOfFourRows", [](auto& p) { p.code = std::string(4000, 'x'); }, 30909, 930 },
                 // Twenty digits: (181 + 10 + 10000 + 40 + 244) x 3.
                 Case { "BesideTwentyDigitNumbers",
                     [](auto& p) {
                         p.code = std::string(4000, 'x');
                         p.start_line_number = 10000000000000000000u;
                     },
                     31425, 930 },
                 // Three rows of the path: 45 + 5 units more than the worked example's 250.
                 Case { "PathOfThreeRows",
                     [](auto& p) {
                         p.has_breadcrumbs = true;
                         p.file_path = std::string(2999, 'a');
                     },
                     30852, 900 },
             }) {
            SCOPED_TRACE(c.name);
            auto params = example();
            c.change(params);
            canvas::Canvas canvas = render(std::move(params));
            EXPECT_EQ(canvas.width(), c.width);
            EXPECT_EQ(canvas.height(), c.height);
            EXPECT_LE(canvas.width(), canvas::Canvas::kMaxWidth);
        }
    }

    TEST(TakeSnapshot, NumbersStayBesideTheirLinesAfterAWrappedLine)
    {
        auto params = example();
        params.code = "let a = 1;\n" + std::string(3000, 'x') + "\nlet b = 2;";
        canvas::Canvas canvas = render(std::move(params));
        // Rows of 60 pixels from 384: "let a", three rows of x (1,111, 1,111 and 778), "let b".
        ASSERT_EQ(canvas.height(), 750u + 4 * 60);
        auto number_pixels = [&](uint32_t row) {
            int n = 0;
            for (uint32_t y = 384 + row * 60; y < 444 + row * 60; ++y)
                for (uint32_t x = 426; x < 480; ++x)
                    n += canvas.pixel(x, y).g > 65;
            return n;
        };
        for (uint32_t row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            EXPECT_GT(find_ink(canvas, 483, 1000, 384 + row * 60, 444 + row * 60, 150).count, 20);
            bool numbered = row == 0 || row == 1 || row == 4;
            if (numbered)
                EXPECT_GT(number_pixels(row), 10);
            else
                EXPECT_EQ(number_pixels(row), 0);
        }
        // The long line's last row ends after 778 characters: (161.05 x 3) + 778 x 27 = 21489.
        EXPECT_GT(find_ink(canvas, 21000, 21480, 564, 624, 150).count, 20);
        EXPECT_EQ(find_ink(canvas, 21500, 30000, 564, 624, 150).count, 0);
        EXPECT_GT(find_ink(canvas, 21500, 30000, 444, 564, 150).count, 20);
    }

    TEST(TakeSnapshot, BandsOfAnySizeDrawTheWholePicturesPixels)
    {
        // A translucent background, a path line, a line wrapped over several rows, emoji and CJK,
        // a watermark: everything a band edge can cut through.
        auto params = example();
        params.code = "fn main() {\n    let s = \"\xF0\x9F\x98\x80 smile \xF0\x9F\x9A\x80 "
                      "\xE6\xBC\xA2\xE5\xAD\x97\";\n"
            + std::string(300, 'x') + " " + std::string(200, 'y') + "\n}\n";
        params.bg_color = "#3366CC80";
        params.has_breadcrumbs = true;
        params.watermark = "watermark";
        canvas::Canvas canvas = render(std::move(params));
        expect_bands_match_whole(canvas, { 16, 37, 100, 1000 });
    }

    TEST(TakeSnapshot, ThousandLinesGoPastTheSurfaceLimit)
    {
        std::string code;
        for (int i = 1; i <= 1000; ++i)
            code += "let x = " + std::to_string(i) + ";\n";
        auto params = example();
        params.code = code;
        canvas::Canvas canvas = render(std::move(params));
        // Numbers: 1001 entries (the final line feed gets one), 4 digits: 46.2 units with the margin.
        // Height (20020 + 10 + 16 + 40 + 164) x 3; width (46.2 + 13 x 9.05 + 40 + 244) x 3.
        EXPECT_EQ(canvas.height(), 60750u);
        EXPECT_EQ(canvas.width(), 1343u);
        // The last code line, row (128 + 999 x 20) x 3, is drawn.
        Ink last = find_ink(canvas, 560, 1000, 60324, 60384, 150);
        EXPECT_GT(last.count, 20);
        // And its number, across more than one surface band.
        int number_pixels = 0;
        for (uint32_t y = 60324; y < 60384; ++y)
            for (uint32_t x = 426; x < 560; ++x)
                number_pixels += canvas.pixel(x, y).g > 65;
        EXPECT_GT(number_pixels, 10);
        // The same rows a band at a time, across the edges of Cairo's surfaces of the whole picture.
        expect_bands_match_whole(canvas, { 16, 997 });
    }

    bool same_pixels(const canvas::Canvas& a, const canvas::Canvas& b)
    {
        return a.width() == b.width() && a.height() == b.height()
            && a.to_rgba_premultiplied() == b.to_rgba_premultiplied();
    }

    TEST(PictureSettingsAbsent, TheTreeIsTheOneWithoutThem)
    {
        // The default scale, and a CodeBlock that paints nothing of its own.
        config::TakeSnapshotParams p = example();
        p.code = "a\n\tb\nc";
        SnapshotTree tree = build_snapshot_tree(p);
        EXPECT_EQ(tree.context.scale_factor, 3.0f);
        EXPECT_FALSE(needs_theme_colors(*tree.context.params));
        // Given with their default values the settings change no pixel: scale 3, tab width 2, an
        // empty list of lines, no shadow.
        config::TakeSnapshotParams defaults = p;
        defaults.scale = 3.0f;
        defaults.tab_width = 2;
        defaults.highlight_lines = std::vector<config::LineRange> {};
        EXPECT_TRUE(same_pixels(render(p), render(defaults)));
        // And each one given otherwise changes some.
        for (auto change : std::vector<std::function<void(config::TakeSnapshotParams&)>> {
                 [](auto& q) { q.tab_width = 4; },
                 [](auto& q) {
                     q.highlight_lines = std::vector<config::LineRange> { { 2, 2 } };
                 },
                 [](auto& q) { q.shadow = config::ShadowSettings {}; },
                 [](auto& q) { q.window_color = "#102030"; },
                 [](auto& q) { q.scale = 2.0f; },
             }) {
            config::TakeSnapshotParams changed = p;
            change(changed);
            EXPECT_FALSE(same_pixels(render(p), render(changed)));
        }
    }

    TEST(PictureSettingsAbsent, TextWidthCapKeepsTheCanvasWithinCairosLimitAtEveryScale)
    {
        EXPECT_EQ(components::max_text_width_at(1), components::kMaxTextWidth);
        EXPECT_EQ(components::max_text_width_at(3), components::kMaxTextWidth);
        EXPECT_EQ(components::max_text_width_at(4), 7716.0f);
        for (float scale : { 1.0f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f })
            EXPECT_LE((components::max_text_width_at(scale) + 475.0f) * scale, 32767.0f) << scale;
    }

    // The drawing times its stages into the timer it is given, and into nothing without one.
    timing::Clock::time_point g_ticks;
    timing::Clock::time_point tick_clock() { return g_ticks += std::chrono::milliseconds(1); }

    TEST(TakeSnapshot, StagesCountInTheTimerItIsGiven)
    {
        using timing::Stage;
        timing::StageTimes times;
        timing::set_sink(&times);
        {
            timing::CallTimer timer(&tick_clock);
            EXPECT_TRUE(take_snapshot(example(), &timer).has_value());
        }
        timing::StageTimes untimed = times;
        EXPECT_TRUE(take_snapshot(example()).has_value());
        timing::set_sink(nullptr);
        for (Stage stage : { Stage::Layout, Stage::FontSystem, Stage::Highlighting, Stage::Drawing })
            EXPECT_GT(untimed[stage], timing::Clock::duration::zero()) << timing::stage_name(stage);
        EXPECT_EQ(times.spent, untimed.spent);
    }

} // namespace
} // namespace generator
