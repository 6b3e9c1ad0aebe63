/*
 * Checks text layout on three levels: cleaning of input text and wrap widths, the list of lines
 * with their measurements, and the drawn pixels. The drawing tests render into small Cairo image
 * surfaces and read the bytes back, either judging colours directly or comparing two ways of
 * drawing the same line. Tests that lay out text get a FontSystem first and hold its mutex until
 * their layouts are gone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "canvas/canvas.h"
#include "canvas/text_layout.h"

using namespace generator::canvas;

namespace {

// The caller must already hold the mutex of fonts. The 60 pixel line height covers the whole text,
// which the line tests rely on for their bounds, and a wrap width of 0 leaves the text unwrapped.
TextLayout layout_of(FontSystem& fonts, const std::string& text, double wrap_width = 0)
{
    TextLayout layout(fonts, { "DejaVu Sans Mono", 400, false, 45 });
    layout.add_line_height(60, 0, TextLayout::kTextEnd);
    TextLayout::Options options;
    options.wrap_width = wrap_width;
    layout.set_text(text, options);
    return layout;
}

} // namespace

TEST(TextLayoutText, InvalidUtf8BecomesReplacementCharacters)
{
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and b is one. The NUL case passes its length explicitly, since a view built from the bare
    // literal would end at the NUL.
    struct Case {
        std::string_view in, out;
    } const cases[] = {
        { "plain", "plain" }, { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "a\xFF"
          "b",
            "a\xEF\xBF\xBD"
            "b" },
        { "cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD" }, // one for each byte
        { std::string_view("nul\0in", 6), "nul\xEF\xBF\xBDin" }, // the layout takes no NUL
    };
    for (const Case& c : cases) {
        // Starting from a non-empty string shows that the function appends and leaves the existing
        // text alone.
        std::string out = "> ";
        TextLayout::append_valid_utf8(out, c.in);
        EXPECT_EQ(out, "> " + std::string(c.out)) << c.in;
    }
}

TEST(TextLayoutText, WrapWidthIsKeptToA1024thOfAPixel)
{
    EXPECT_EQ(TextLayout::wrap_width_as_kept(100), 100);
    EXPECT_EQ(TextLayout::wrap_width_as_kept(100.0004), 100); // below 1/1024
    // This is exactly 513 units of 1/1024. Dividing by a power of two is exact in a double, so the
    // comparison needs no tolerance.
    EXPECT_EQ(TextLayout::wrap_width_as_kept(0.5 + 1.0 / 1024), 0.5 + 1.0 / 1024);
    EXPECT_EQ(TextLayout::wrap_width_as_kept(1e12), double(INT32_MAX) / 1024); // clamped, no overflow
}

TEST(TextLayoutLines, WrapsAtTheWidthAndListsEveryLineWithItsInk)
{
    auto fonts = FontSystem::get("", FontCache::Fresh);
    // Declared after fonts and before the layouts, so on leaving the test the layouts are
    // destroyed first, then the mutex is released, and only then does the font pointer go.
    std::lock_guard lock(fonts->mutex());
    TextLayout one = layout_of(*fonts, "let x = 1");
    EXPECT_FALSE(one.is_wrapped());
    EXPECT_EQ(one.line_count(), 1u);
    double const width = one.logical_width();
    EXPECT_GT(width, 9 * 20.0); // nine characters of a 45 pixel monospace font
    EXPECT_EQ(one.logical_pixel_width(), int(std::ceil(width)));

    // The width fits nine characters, while "alpha beta" and "beta gamma" need ten, so
    // neighbouring words cannot share a line.
    TextLayout wrapped = layout_of(*fonts, "alpha beta gamma delta", width);
    EXPECT_TRUE(wrapped.is_wrapped());
    std::vector<TextLayout::Line> lines = wrapped.lines();
    ASSERT_EQ(lines.size(), wrapped.line_count());
    ASSERT_GE(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].index, i);
        EXPECT_TRUE(lines[i].has_ink);
        // Each line's row is the 60 pixel line height; its baseline and ink lie inside it.
        EXPECT_GT(lines[i].baseline, 0);
        EXPECT_LT(lines[i].baseline, 60);
        EXPECT_GE(lines[i].ink_top, 0);
        EXPECT_LE(lines[i].ink_top + lines[i].ink_height, 60);
    }

    TextLayout blank = layout_of(*fonts, "   ");
    ASSERT_EQ(blank.lines().size(), 1u);
    EXPECT_FALSE(blank.lines().front().has_ink);
}

TEST(TextLayoutLines, DrawsALineInTheSourceColourOrItsOwn)
{
    auto fonts = FontSystem::get("", FontCache::Fresh);
    std::lock_guard lock(fonts->mutex());
    TextLayout layout(*fonts, { "DejaVu Sans Mono", 700, false, 45 });
    // Index 4 is the r of "red", after the three letters of "ink" and the space.
    layout.add_color(255, 0, 0, 4, TextLayout::kTextEnd); // "red" in red, "ink" in the source colour
    layout.set_text("ink red", {});
    std::vector<TextLayout::Line> lines = layout.lines();
    ASSERT_EQ(lines.size(), 1u);

    auto surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 80);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 1);
    layout.draw_line(cr, 0, 0, lines[0].baseline);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    bool blue = false, red = false, other = false;
    auto* data = cairo_image_surface_get_data(surface);
    int const stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 400; ++x) {
            auto* p = data + y * stride + x * 4; // premultiplied B, G, R, A
            if (p[3] == 0)
                continue;
            // Premultiplied edge pixels are scaled towards zero in all channels, so a partly
            // covered blue pixel still has no green or red and counts as blue. Characters are
            // taken as 27 pixels wide: "ink" ends at column 81 and "red" starts at column 108.
            if (p[0] > 0 && p[1] == 0 && p[2] == 0)
                blue = blue || x < 3 * 27; // within the first three characters
            else if (p[2] > 0 && p[0] == 0 && p[1] == 0)
                red = red || x >= 4 * 27;
            else
                other = true;
        }
    // The pixel pointer belongs to the surface, so the surface may go only after the scan.
    cairo_surface_destroy(surface);
    EXPECT_TRUE(blue);
    EXPECT_TRUE(red);
    EXPECT_FALSE(other);
}

namespace {

// A band of `rows` rows from canvas row `first`, over a translucent background, with line 0 of the
// layout drawn at (x, baseline) in canvas coordinates: through the layout engine, or as glyphs.
std::vector<uint8_t> band_with_line(
    const TextLayout& layout, double x, double baseline, int first, int rows, const GlyphLine* glyphs)
{
    int const width = 700;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, rows);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0.1, 0.2, 0.3, 0.6);
    cairo_paint(cr);
    // Moves canvas row first to surface row 0: with first 30, a baseline at 50 is drawn at row 20,
    // and what lies above the band is clipped.
    cairo_translate(cr, 0, -first);
    cairo_set_source_rgb(cr, 0.9, 0.8, 0.1);
    // The glyph line was given its position and colour when it was made, so it needs only the
    // context. The layout engine takes its position here and its colour from the source set above.
    if (glyphs)
        glyphs->draw(cr);
    else
        layout.draw_line(cr, 0, x, baseline);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> pixels(data, data + size_t(cairo_image_surface_get_stride(surface)) * size_t(rows));
    cairo_surface_destroy(surface);
    return pixels;
}

} // namespace

TEST(TextLayoutGlyphs, GlyphLinesDrawTheLayoutEnginesPixels)
{
    struct Case {
        const char* name;
        std::string text;
        bool italic;
        double x, baseline; // where the line starts, canvas pixels
        int first, rows; // the band drawn
    } const cases[] = {
        { "code with colours", "def f(x): return x + 1  # done", false, 10, 50, 0, 80 },
        { "half-pixel start", "let s = \"abc\";", false, 10.5, 50.5, 0, 80 },
        { "fractions of Cairo's fixed point", "x = y", false, 3.3 + 1.0 / 1024, 49.7, 0, 80 },
        { "cut by the band's top", "cut through", false, 0, 50, 30, 40 },
        { "cut by the band's bottom", "cut through", false, 0, 50, 0, 40 },
        { "combining marks over their letters", "q\xCC\x83 x\xCC\x82 y\xCC\x8A\xCC\x81", false, 4, 50, 0,
            80 },
        { "italic glyphs that touch", "ffffffff //////// ____", true, 4, 50, 0, 80 },
        { "other scripts from fallback fonts", "\xE6\xBC\xA2\xE5\xAD\x97 \xCE\xB1\xCE\xB2 \xD0\x96\xD0\xB7",
            false, 4, 50, 0, 80 },
        { "colour emoji", "ok \xF0\x9F\x98\x80 \xF0\x9F\x9A\x80 go", false, 4, 50, 0, 80 },
    };
    auto fonts = FontSystem::get("", FontCache::Fresh);
    std::lock_guard lock(fonts->mutex());
    // The same GlyphMasks object goes to every case, so a line must also draw correctly after
    // other lines have used it.
    auto masks = std::make_shared<GlyphMasks>();
    for (const Case& c : cases) {
        TextLayout layout(*fonts, { "DejaVu Sans Mono", 400, c.italic, 30 });
        layout.add_color(200, 40, 90, 2, 6);
        layout.set_text(c.text, {});
        ASSERT_EQ(layout.lines().size(), 1u) << c.name;
        // The colour must equal the source colour set in band_with_line, or the two drawings would
        // differ outside the coloured stretch.
        auto glyphs = layout.glyph_line(0, c.x, c.baseline, 0.9, 0.8, 0.1, masks);
        ASSERT_TRUE(glyphs) << c.name;
        std::vector<uint8_t> const engine = band_with_line(layout, c.x, c.baseline, c.first, c.rows, nullptr);
        // Compares whole buffers byte for byte without tolerance, so even a one-step difference in
        // blending over the translucent background fails.
        EXPECT_EQ(band_with_line(layout, c.x, c.baseline, c.first, c.rows, &*glyphs), engine) << c.name;
    }
}

TEST(TextLayoutGlyphs, LinesWithBoxesForMissingCharactersStayWithTheLayoutEngine)
{
    auto fonts = FontSystem::get("", FontCache::Fresh);
    std::lock_guard lock(fonts->mutex());
    auto masks = std::make_shared<GlyphMasks>();
    // A control character and a private-use one: drawn as boxes with their codes.
    for (const char* text : { "a\x01z", "a\xF3\xB0\x80\x80z" }) {
        // The second text holds U+F0000, written as the four bytes F3 B0 80 80. For both texts
        // glyph_line must give an empty result, which tells the caller to use draw_line instead.
        TextLayout layout(*fonts, { "DejaVu Sans Mono", 400, false, 30 });
        layout.set_text(text, {});
        ASSERT_EQ(layout.lines().size(), 1u);
        EXPECT_FALSE(layout.glyph_line(0, 0, 40, 1, 1, 1, masks)) << text;
    }
}
