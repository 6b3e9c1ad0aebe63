// Background, window and title bar, drawn on their own and probed pixel by pixel.

#include <cstdlib>
#include <gtest/gtest.h>

#include "components/background.h"
#include "components/editor/mac_title_bar.h"
#include "components/rect.h"

namespace generator::components {
namespace {

    // The EXPECT only records a failure and the value is moved out regardless, so the sizes asked
    // for must be ones that can be created.
    canvas::Canvas make_canvas(uint32_t w, uint32_t h)
    {
        auto canvas = canvas::Canvas::create(w, h);
        EXPECT_TRUE(canvas.has_value());
        return std::move(canvas).value();
    }

    // With no bg_color the theme decides the background. The 3.0 is the scale from layout units to
    // pixels, so a position of 122 is drawn at pixel 366.
    ComponentContext context_with(std::optional<std::string> bg_color, std::string bg_theme = "default")
    {
        config::TakeSnapshotParams params;
        params.bg_color = std::move(bg_color);
        params.bg_theme = std::move(bg_theme);
        return { std::make_shared<const config::TakeSnapshotParams>(std::move(params)), 3.0f };
    }

    struct Rgb {
        int r, g, b;
    };

    // Takes 0xRRGGBB, so 0x1FA2FF gives 31, 162, 255. The mask drops the higher channels that the
    // shift leaves in place.
    Rgb hex(uint32_t v) { return { int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF }; }

    ::testing::AssertionResult near(canvas::Canvas::Rgba got, Rgb want, int tolerance = 1, int alpha = 255)
    {
        // The tolerance covers the three colour channels only; alpha must match exactly, so a
        // translucent pixel fails under the default of 255 even when its colour is right.
        if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance
            && std::abs(got.b - want.b) <= tolerance && got.a == alpha)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a) << " want "
            << want.r << "," << want.g << "," << want.b << "," << alpha;
    }

    // Draws a childless background directly, without the layout pass. Position and size are not
    // what limits the paint: the tests below find colour up to the last pixel of the canvas.
    Result<void, RenderError> paint_background(canvas::Canvas& canvas, const ComponentContext& context)
    {
        Background background({});
        return background.draw_self(canvas, context, {}, background.parsed_style());
    }

    TEST(Background, SeaGradientStopsAcrossTheCanvas)
    {
        // The width is chosen so that the middle stop falls on a fractional pixel, hence the
        // tolerance of 2 there. Column 1380 is about 95 % of the width and must already equal the
        // last colour exactly, which shows that the gradient pads after its final stop.
        auto canvas = make_canvas(1452, 20);
        ASSERT_TRUE(paint_background(canvas, context_with(std::nullopt, "sea")).has_value());
        EXPECT_TRUE(near(canvas.pixel(0, 0), hex(0x1FA2FF), 2));
        EXPECT_TRUE(near(canvas.pixel(581, 10), hex(0x12D8FA), 2)); // 40 % of 1452 = 580.8
        EXPECT_TRUE(near(canvas.pixel(1380, 5), hex(0xA6FFCB), 0));
        EXPECT_TRUE(near(canvas.pixel(1451, 19), hex(0xA6FFCB), 0));
        // Constant down each column.
        for (uint32_t x : { 0u, 300u, 581u, 1000u })
            EXPECT_EQ(canvas.pixel(x, 0), canvas.pixel(x, 19));
    }

    TEST(Background, TwoStopThemesPadWithTheirEndColours)
    {
        struct Case {
            const char* theme;
            float first_stop;
            uint32_t first, last;
        };
        for (Case c : { Case { "grape", 0.28f, 0x675AF7, 0xBD65FA },
                 Case { "peach", 0.22f, 0xDD5E89, 0xF7BB97 }, Case { "summer", 0.28f, 0xF8A5C2, 0x74B9FF },
                 Case { "dusk", 0.22f, 0xFF626E, 0xFFBE71 }, Case { "bamboo", 0.22f, 0x6BCBA5, 0xCAF4C2 },
                 Case { "default", 0.0f, 0x3A1C71, 0xFFAF7B } }) {
            SCOPED_TRACE(c.theme);
            auto canvas = make_canvas(1000, 4);
            ASSERT_TRUE(paint_background(canvas, context_with(std::nullopt, c.theme)).has_value());
            EXPECT_TRUE(near(canvas.pixel(0, 1), hex(c.first), 0));
            // Probes two pixels before the first stop, where padding must still hold: grape's 0.28
            // gives column 278. A stop at 0 has nothing before it, and subtracting 2 from an
            // unsigned 0 would wrap to a huge column, so nothing is subtracted there.
            EXPECT_TRUE(near(canvas.pixel(uint32_t(c.first_stop * 1000) - (c.first_stop > 0 ? 2 : 0), 1),
                hex(c.first), 1));
            // Column 960 is 96 % of the width, past the last stop of each theme listed, so the
            // colour must be exact.
            EXPECT_TRUE(near(canvas.pixel(960, 1), hex(c.last), 0));
        }
    }

    TEST(Background, DefaultMiddleStop)
    {
        // Column 500 of 1000 is the halfway point, where the three-stop default theme reaches its
        // middle colour.
        auto canvas = make_canvas(1000, 2);
        ASSERT_TRUE(paint_background(canvas, context_with(std::nullopt, "default")).has_value());
        EXPECT_TRUE(near(canvas.pixel(500, 0), hex(0xD76D77), 2));
    }

    TEST(Background, SolidColourWinsOverAnyTheme)
    {
        // The theme name would be an error if it were looked up, so a successful paint proves that
        // a given colour skips the theme altogether.
        auto canvas = make_canvas(40, 30);
        ASSERT_TRUE(paint_background(canvas, context_with("#FF0000", "no such theme")).has_value());
        for (auto [x, y] : { std::pair { 0u, 0u }, { 39u, 29u }, { 20u, 15u } })
            EXPECT_EQ(canvas.pixel(x, y), (canvas::Canvas::Rgba { 255, 0, 0, 255 }));
    }

    TEST(Background, TranslucentColourLeavesTheCanvasTranslucent)
    {
        auto canvas = make_canvas(10, 10);
        ASSERT_TRUE(paint_background(canvas, context_with("#ff000080")).has_value());
        auto p = canvas.pixel(5, 5);
        // 0x80 is 128, stored as alpha. Red is stored multiplied by it: 255 * 128 / 255 = 128.
        EXPECT_EQ(p.a, 128);
        EXPECT_NEAR(p.r, 128, 1); // premultiplied
    }

    TEST(Background, Errors)
    {
        struct Case {
            std::optional<std::string> color;
            std::string theme;
            std::string message;
        };
        // Theme names are matched exactly, so a capital letter or a trailing space is enough to
        // fail. The colour cases pair a bad colour with the valid theme "sea": a bad colour is an
        // error and does not fall back to the theme.
        for (const Case& c : { Case { std::nullopt, "Sea", "Unable to parse unknown background theme Sea" },
                 Case { std::nullopt, "", "Unable to parse unknown background theme " },
                 Case { std::nullopt, "sea ", "Unable to parse unknown background theme sea " },
                 Case { "#12345", "sea", "Invalid hex color #12345" },
                 Case { "#FFF", "sea", "Invalid hex color #FFF" },
                 Case { "FF00000", "sea", "Invalid hex color FF00000" },
                 Case { "#GG0000", "sea", "Invalid hex color #GG0000" },
                 Case { "#1234567890", "sea", "Invalid hex color #1234567890" } }) {
            auto canvas = make_canvas(10, 10);
            auto painted = paint_background(canvas, context_with(c.color, c.theme));
            ASSERT_FALSE(painted.has_value()) << c.message;
            EXPECT_EQ(painted.error().message(), c.message);
            // A new canvas is transparent, so alpha 0 means the colour or theme was resolved
            // before anything was painted.
            EXPECT_EQ(canvas.pixel(5, 5).a, 0) << "nothing painted";
        }
    }

    TEST(Rect, TranslucentWindowOverWhite)
    {
        auto canvas = make_canvas(1000, 700);
        ASSERT_TRUE(paint_background(canvas, context_with("#FFFFFF")).has_value());
        Rect rect(16.0f, {});
        // The style's width and height are the outer box with padding included: 200 x 120 at (122,
        // 82) covers 600 x 360 pixels from (366, 246), and the padding of 20 adds nothing to that.
        ComponentStyle style { 200, 120, { 20, 20, 20, 20 }, {}, ComponentAlign::Column };
        ASSERT_TRUE(rect.draw_self(canvas, context_with("#FFFFFF"), { 122, 82 }, style).has_value());
        // #282C34 at 237/255 over white: c * 237/255 + 255 * 18/255.
        Rgb window { 55, 59, 66 };
        EXPECT_TRUE(near(canvas.pixel(366 + 300, 246 + 180), window, 1));
        // Corners of the box stay background; the middle of each edge is covered.
        Rgb white { 255, 255, 255 };
        // Offsets 599 and 359 are the last pixels inside the box. Tolerance 0 means that the
        // rounded corners leave no trace even of antialiasing on these pixels.
        EXPECT_TRUE(near(canvas.pixel(366, 246), white, 0));
        EXPECT_TRUE(near(canvas.pixel(366 + 599, 246), white, 0));
        EXPECT_TRUE(near(canvas.pixel(366, 246 + 359), white, 0));
        EXPECT_TRUE(near(canvas.pixel(366 + 599, 246 + 359), white, 0));
        EXPECT_TRUE(near(canvas.pixel(366 + 300, 246), window, 1));
        EXPECT_TRUE(near(canvas.pixel(366 + 300, 246 + 359), window, 1));
        EXPECT_TRUE(near(canvas.pixel(366, 246 + 180), window, 1));
        EXPECT_TRUE(near(canvas.pixel(366 + 599, 246 + 180), window, 1));
        // Just outside the box.
        EXPECT_TRUE(near(canvas.pixel(365, 246 + 180), white, 0));
        // The right edge is exclusive, so offset 600 is the first pixel outside.
        EXPECT_TRUE(near(canvas.pixel(366 + 600, 246 + 180), white, 0));
        // The corner arc of radius 48 px: inside near the arc's centre, outside at the very corner.
        EXPECT_TRUE(near(canvas.pixel(366 + 48, 246 + 48), window, 1));
        // The arc's centre is 48 pixels in from both sides, so this point is 42 away from it on
        // each axis, about 59 in all, which is beyond the radius of 48.
        EXPECT_TRUE(near(canvas.pixel(366 + 6, 246 + 6), white, 0));
    }

    TEST(Rect, PaintedOnceOnTransparent)
    {
        // Overlapping figures of the path must not double the coverage: alpha stays 237.
        auto canvas = make_canvas(400, 300);
        // Painting twice at alpha 237 would give about 254, since 255 - 18 * 18 / 255 is 253.7.
        // The probes lie near a corner, in the middle and close to the left and bottom edges,
        // where the parts of the path could overlap. The box starts at pixel 30, from position 10
        // times 3.
        Rect rect(16.0f, {});
        ComponentStyle style { 100, 80, {}, {}, ComponentAlign::Column };
        ASSERT_TRUE(rect.draw_self(canvas, context_with(std::nullopt), { 10, 10 }, style).has_value());
        for (auto [x, y] : { std::pair { 30u + 20u, 30u + 20u }, { 30u + 150u, 30u + 120u },
                 { 30u + 5u, 30u + 120u }, { 30u + 150u, 30u + 235u } })
            EXPECT_EQ(canvas.pixel(x, y).a, 237) << x << "," << y;
    }

    TEST(MacTitleBar, ButtonsAtTheirCentres)
    {
        auto canvas = make_canvas(1000, 600);
        // The argument is the button radius. The height of 16 is one diameter, and the width of 66
        // is two steps of 25 between centres plus one diameter.
        MacTitleBar bar(8.0f, MacTitleBar::Visibility::Shown);
        EXPECT_EQ(bar.parsed_style().width, 66.0f);
        EXPECT_EQ(bar.parsed_style().height, 16.0f);
        ASSERT_TRUE(
            bar.draw_self(canvas, context_with(std::nullopt), { 142, 102 }, bar.parsed_style()).has_value());
        // The first centre is one radius in from the position: (142 + 8) * 3 = 450 and (102 + 8) *
        // 3 = 330. The next two follow at 25 * 3 = 75 pixels each.
        EXPECT_TRUE(near(canvas.pixel(450, 330), hex(0xFF5E57), 0));
        EXPECT_TRUE(near(canvas.pixel(525, 330), hex(0xFFBA2E), 0));
        EXPECT_TRUE(near(canvas.pixel(600, 330), hex(0x2BC841), 0));
        // Radius 24 px: inside just within, nothing between the buttons or past the edge.
        EXPECT_TRUE(near(canvas.pixel(450 + 22, 330), hex(0xFF5E57), 0));
        // Offset 37 is about halfway to the next centre at 75. With a radius of 24 on both sides,
        // the gap runs from 24 to 51.
        EXPECT_EQ(canvas.pixel(450 + 37, 330).a, 0);
        EXPECT_EQ(canvas.pixel(450, 330 - 25).a, 0);
        EXPECT_EQ(canvas.pixel(600 + 25, 330).a, 0);
    }

    TEST(MacTitleBar, HiddenKeepsItsSize)
    {
        // Hiding only turns off the render condition. The size has to stay the same, because the
        // layout still reserves room for a hidden component and the rest of the window would
        // otherwise shift.
        MacTitleBar bar(8.0f, MacTitleBar::Visibility::Hidden);
        EXPECT_FALSE(bar.render_condition());
        EXPECT_EQ(bar.parsed_style().width, 66.0f);
        EXPECT_EQ(bar.parsed_style().height, 16.0f);
    }

} // namespace
} // namespace generator::components
