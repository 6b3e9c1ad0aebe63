// The canvas's fast fills (the background kept as one row until the window fill, repeating rows
// copied, chunks of rows on several threads) against the plain way: Cairo painting the same
// gradient and filling the same path on one surface. The pixels must agree byte for byte.

#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "canvas/canvas.h"
#include "canvas/path_rows.h"

using namespace generator::canvas;

namespace {

Color hex(uint32_t rgb, float alpha = 1)
{
    return { ((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, alpha };
}

// The window as the snapshot draws it: the box with its corners cut out, one circle per corner.
Path window_path(double x, double y, double w, double h, double r)
{
    Path p;
    p.move_to(x + r, y);
    p.line_to(x + w - r, y);
    p.line_to(x + w - r, y + r);
    p.line_to(x + w, y + r);
    p.line_to(x + w, y + h - r);
    p.line_to(x + w - r, y + h - r);
    p.line_to(x + w - r, y + h);
    p.line_to(x + r, y + h);
    p.line_to(x + r, y + h - r);
    p.line_to(x, y + h - r);
    p.line_to(x, y + r);
    p.line_to(x + r, y + r);
    p.line_to(x + r, y);
    p.line_to(x + w - r, y);
    p.circle(x + w - r, y + h - r, r);
    p.circle(x + w - r, y + r, r);
    p.circle(x + r, y + r, r);
    p.circle(x + r, y + h - r, r);
    p.close();
    return p;
}

// Slanted and horizontal edges, a vertical edge ending inside a pixel, and a second figure.
Path odd_path()
{
    Path p;
    p.move_to(10.5, 4.25);
    p.line_to(60.2, 4.25);
    p.line_to(60.2, 90.4);
    p.line_to(35, 120.7);
    p.line_to(10.5, 90.4);
    p.close();
    p.line_to(20, 30.1); // after a close: a new figure from the first one's start
    p.line_to(50, 30.1);
    p.line_to(50, 70.6);
    p.close();
    return p;
}

struct Background {
    std::optional<std::vector<GradientStop>> gradient; // else the solid colour
    Color solid;
};

struct Fill {
    Path path;
    Color color;
    double scale;
    FillRule rule = FillRule::NonZero;
};

// The plain way: one Cairo surface over zeroed memory (as the canvas's own surfaces are: Cairo
// composites differently onto a surface it created and knows to be clear), Cairo's own gradient over
// every row, Cairo's own fill.
std::vector<uint8_t> plain_cairo(uint32_t width, uint32_t height, const std::optional<Background>& background,
    const std::vector<Fill>& fills)
{
    std::vector<uint8_t> memory(size_t(width) * height * 4, 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        memory.data(), CAIRO_FORMAT_ARGB32, int(width), int(height), int(width * 4));
    cairo_t* cr = cairo_create(surface);
    if (background) {
        if (background->gradient) {
            cairo_pattern_t* pattern = cairo_pattern_create_linear(0, 0, width, 0);
            for (const GradientStop& s : *background->gradient)
                cairo_pattern_add_color_stop_rgba(
                    pattern, s.offset, s.color.red, s.color.green, s.color.blue, s.color.alpha);
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_source(cr, pattern);
            cairo_rectangle(cr, 0, 0, width, height);
            cairo_fill(cr);
            cairo_pattern_destroy(pattern);
        } else {
            const Color& c = background->solid;
            cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
            cairo_paint(cr);
        }
    }
    for (const Fill& f : fills) {
        cairo_save(cr);
        cairo_scale(cr, f.scale, f.scale);
        for (const Path::Op& op : f.path.ops()) {
            switch (op.kind) {
            case Path::Op::Kind::MoveTo:
                cairo_move_to(cr, op.x, op.y);
                break;
            case Path::Op::Kind::LineTo:
                cairo_line_to(cr, op.x, op.y);
                break;
            case Path::Op::Kind::Circle:
                cairo_new_sub_path(cr);
                cairo_arc(cr, op.x, op.y, op.radius, 0, 2 * M_PI);
                cairo_close_path(cr);
                break;
            case Path::Op::Kind::Close:
                cairo_close_path(cr);
                break;
            }
        }
        cairo_restore(cr);
        cairo_set_fill_rule(
            cr, f.rule == FillRule::NonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        cairo_set_source_rgba(cr, f.color.red, f.color.green, f.color.blue, f.color.alpha);
        cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return memory;
}

std::vector<uint8_t> through_canvas(uint32_t width, uint32_t height, uint32_t band_rows,
    const std::optional<Background>& background, const std::vector<Fill>& fills)
{
    Canvas canvas = std::move(Canvas::create(width, height)).value();
    if (background) {
        if (background->gradient)
            canvas.fill_with_linear_gradient(*background->gradient);
        else
            canvas.fill_with_color(background->solid);
    }
    for (const Fill& f : fills)
        canvas.fill_path(f.path, f.color, f.scale, f.rule);
    // Drawn in bands of band_rows rows, as the PNG stream draws them.
    std::vector<uint8_t> band(canvas.stride() * band_rows);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y += band_rows) {
        canvas.render_rows(y, band_rows, band.data(), canvas.stride());
        for (uint32_t k = 0; k < band_rows && y + k < height; ++k)
            std::memcpy(pixels.data() + size_t(y + k) * width * 4, band.data() + canvas.stride() * k,
                size_t(width) * 4);
    }
    return pixels;
}

// The first differing pixel, for the failure message.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width)
{
    for (size_t i = 0; i < a.size(); i += 4)
        if (std::memcmp(&a[i], &b[i], 4) != 0)
            return "pixel (" + std::to_string(i / 4 % width) + ", " + std::to_string(i / 4 / width) + ")";
    return "none";
}

const std::vector<GradientStop> kDefaultTheme
    = { { 0.0f, hex(0x3A1C71) }, { 0.5f, hex(0xD76D77) }, { 0.95f, hex(0xFFAF7B) } };
const Color kWindowColor = hex(0x282C34, 237 / 255.0f);

} // namespace

TEST(FastFills, AgreeWithPlainCairoByteForByte)
{
    std::vector<Fill> const buttons = {
        { [] {
             Path p;
             p.circle(150, 110, 8);
             p.close();
             return p;
         }(),
            hex(0xFF5E57), 3.0 },
        { [] {
             Path p;
             p.circle(175, 110, 8);
             p.close();
             return p;
         }(),
            hex(0xFFBA2E), 3.0 },
    };
    struct Case {
        const char* name;
        uint32_t width, height, band_rows;
        std::optional<Background> background;
        std::vector<Fill> fills;
    };
    // The snapshot's geometry: the window at (122, 82) layout units, radius 16, scale 3, fractional size.
    std::vector<Fill> snapshot = { { window_path(122, 82, 408.35, 233.3, 16), kWindowColor, 3.0 } };
    snapshot.insert(snapshot.end(), buttons.begin(), buttons.end());
    const Case cases[] = {
        { "snapshot", 1591, 1192, Canvas::kMaxBandRows, Background { kDefaultTheme, {} }, snapshot },
        { "snapshot, chunks cut at 37 rows", 1591, 1192, 37, Background { kDefaultTheme, {} }, snapshot },
        { "translucent gradient", 977, 700, 50,
            Background {
                std::vector<GradientStop> { { 0.1f, hex(0x3A1C71, 0.4f) }, { 0.9f, hex(0xFFAF7B, 0.9f) } },
                {} },
            { { window_path(20.3, 15.7, 270.1, 190.2, 16), kWindowColor, 3.0 } } },
        { "solid translucent colour, scale 2.5", 800, 651, 64,
            Background { std::nullopt, hex(0x3366CC, 0.5f) },
            { { window_path(11.1, 7.9, 290.3, 240.05, 12.5), kWindowColor, 2.5 } } },
        { "no background", 700, 500, 33, std::nullopt,
            { { window_path(10, 10, 200, 140, 16), kWindowColor, 3.0 } } },
        { "slanted and horizontal edges", 420, 600, 41, Background { kDefaultTheme, {} },
            { { odd_path(), hex(0x12D8FA, 0.8f), 3.0 },
                { odd_path(), hex(0xFFFFFF, 0.3f), 2.0, FillRule::EvenOdd } } },
        { "window partly outside the canvas", 600, 400, 90, Background { kDefaultTheme, {} },
            { { window_path(-30, -20.5, 180, 170.25, 16), kWindowColor, 3.0 } } },
    };
    for (const Case& c : cases) {
        auto const expected = plain_cairo(c.width, c.height, c.background, c.fills);
        auto const ours = through_canvas(c.width, c.height, c.band_rows, c.background, c.fills);
        EXPECT_TRUE(ours == expected)
            << c.name << ": first difference at " << first_difference(ours, expected, c.width);
    }
}

TEST(FastFills, TallCanvasAgreesWithCairoAcrossBandEdgesAndCorners)
{
    // Taller than one Cairo surface can be: the plain reference is drawn on surfaces of a few hundred
    // rows around the places that matter, each translated to its rows.
    uint32_t const width = 150, height = 70000;
    Path const window = window_path(10, 10, 30, 23313.7, 16);
    Canvas canvas = std::move(Canvas::create(width, height)).value();
    canvas.fill_with_linear_gradient(kDefaultTheme);
    canvas.fill_path(window, kWindowColor, 3.0);
    for (uint32_t first : { 0u, 20000u, 32600u, 65400u, 69700u }) {
        uint32_t const rows = 300;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(rows));
        cairo_t* cr = cairo_create(surface);
        cairo_pattern_t* pattern = cairo_pattern_create_linear(0, 0, width, 0);
        for (const GradientStop& s : kDefaultTheme)
            cairo_pattern_add_color_stop_rgba(pattern, s.offset, s.color.red, s.color.green, s.color.blue, 1);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
        cairo_translate(cr, 0, -double(first));
        cairo_scale(cr, 3, 3);
        for (const Path::Op& op : window.ops()) {
            if (op.kind == Path::Op::Kind::MoveTo)
                cairo_move_to(cr, op.x, op.y);
            else if (op.kind == Path::Op::Kind::LineTo)
                cairo_line_to(cr, op.x, op.y);
            else if (op.kind == Path::Op::Kind::Circle) {
                cairo_new_sub_path(cr);
                cairo_arc(cr, op.x, op.y, op.radius, 0, 2 * M_PI);
                cairo_close_path(cr);
            } else
                cairo_close_path(cr);
        }
        cairo_identity_matrix(cr);
        cairo_set_source_rgba(
            cr, kWindowColor.red, kWindowColor.green, kWindowColor.blue, kWindowColor.alpha);
        cairo_fill(cr);
        cairo_surface_flush(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        size_t const stride = size_t(cairo_image_surface_get_stride(surface));
        int differing_rows = 0;
        for (uint32_t y = 0; y < rows; ++y)
            if (std::memcmp(data + stride * y, canvas.data() + canvas.stride() * (first + y), width * 4) != 0)
                ++differing_rows;
        EXPECT_EQ(differing_rows, 0) << "rows from " << first;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The window ends at row 69971, past the last band edge: its corner pixel is cut by the radius and
    // shows the background, as below the window; inside, the window covers it.
    EXPECT_EQ(canvas.pixel(30, 69970), canvas.pixel(30, 69999));
    EXPECT_NE(canvas.pixel(75, 69900), canvas.pixel(75, 69999));
}

TEST(FastFills, PathWithACoordinateNotFinitePaintsNothing)
{
    for (double bad : { double(NAN), double(INFINITY) }) {
        Path path = window_path(10, 10, 80, 50, 4);
        path.line_to(bad, 30);
        Canvas canvas = std::move(Canvas::create(300, 200)).value();
        canvas.fill_with_linear_gradient(kDefaultTheme);
        canvas.fill_path(path, kWindowColor, 3.0);
        auto const expected = plain_cairo(300, 200, Background { kDefaultTheme, {} }, {});
        EXPECT_EQ(std::memcmp(canvas.data(), expected.data(), expected.size()), 0) << bad;
    }
}

TEST(RepeatingRows, OnlyRowsCrossedByTheSameVerticalEdges)
{
    // Window from y = 30 to 180 pixels (10..60 units at scale 3), corner radius 12 pixels: the
    // circles reach 24 pixels in from the top and bottom edges, plus a pixel of margin.
    auto runs = repeating_rows(window_path(10, 10, 80, 50, 4), 3.0, 0, 200);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (RowRun { 0, 29 })); // above the window: no edge at all
    EXPECT_EQ(runs[1], (RowRun { 55, 100 })); // between the corners: the two sides only
    EXPECT_EQ(runs[2], (RowRun { 181, 19 }));

    // Clipped to the rows asked for; a single free row is no run.
    EXPECT_EQ(
        repeating_rows(window_path(10, 10, 80, 50, 4), 3.0, 60, 100), (std::vector<RowRun> { { 60, 40 } }));
    EXPECT_TRUE(repeating_rows(window_path(10, 10, 80, 50, 4), 3.0, 28, 30).empty());

    // A slanted edge through every row leaves none; a coordinate that is not finite, none at all.
    Path slanted;
    slanted.move_to(0, 0);
    slanted.line_to(5, 100);
    slanted.line_to(0, 100);
    slanted.close();
    EXPECT_TRUE(repeating_rows(slanted, 1.0, 0, 100).empty());
    Path broken = window_path(10, 10, 80, 50, 4);
    broken.line_to(NAN, 3);
    EXPECT_TRUE(repeating_rows(broken, 3.0, 0, 200).empty());
}
