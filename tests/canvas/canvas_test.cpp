/*
 * Checks a canvas by drawing small pictures and comparing their pixels with known values or with a
 * second canvas. Much rests on one property: render_rows() called band by band must give the same
 * bytes as the whole picture read through data(). Where exact values are hard to write down, a
 * reference picture is drawn with plain Cairo calls through paint_rows() and compared byte for
 * byte. Callbacks given to a canvas run when bands are drawn, so they log into shared state that
 * the test reads after drawing.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/png.h"

using namespace generator::canvas;

namespace {

Canvas make(uint32_t w, uint32_t h)
{
    // The streamed error() is evaluated only when the expectation fails, so a successful Result is
    // not asked for an error.
    auto canvas = Canvas::create(w, h);
    EXPECT_TRUE(canvas.has_value()) << canvas.error();
    return std::move(canvas).value();
}

Color hex(uint32_t rgb, float alpha = 1)
{
    // Each byte is divided by 255, so an opaque 0x102030 comes back as the bytes 0x10, 0x20, 0x30.
    return { ((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, alpha };
}

// The whole picture drawn band by band into a buffer of its own, as the PNG stream draws it.
std::vector<uint8_t> banded(const Canvas& canvas, uint32_t band_rows)
{
    std::vector<uint8_t> pixels(canvas.stride() * canvas.height(), 0xAB); // drawing must cover every byte
    // The last call may ask for more rows than are left: 120 rows in bands of 37 end with a call
    // for rows 111 to 147. The buffer stops at row 119, so this counts on render_rows() stopping
    // at the canvas height.
    for (uint32_t y = 0; y < canvas.height(); y += band_rows)
        canvas.render_rows(y, band_rows, pixels.data() + canvas.stride() * y, canvas.stride());
    return pixels;
}

// Bands of every given size draw what one pass over the whole picture draws.
void expect_bands_match_whole(const Canvas& canvas, std::initializer_list<uint32_t> band_sizes)
{
    const uint8_t* whole = canvas.data();
    for (uint32_t rows : band_sizes) {
        std::vector<uint8_t> const pixels = banded(canvas, rows);
        EXPECT_EQ(std::memcmp(pixels.data(), whole, pixels.size()), 0) << rows << "-row bands";
    }
}

bool same_pixels(const Canvas& a, const Canvas& b)
{
    // The sizes are compared first, so that memcmp runs only over pictures of the same shape.
    return a.width() == b.width() && a.height() == b.height()
        && std::memcmp(a.data(), b.data(), a.stride() * a.height()) == 0;
}

// The window's shape: a box with its corners cut out, plus a circle in each corner.
Path rounded_rect(double x, double y, double w, double h, double r)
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
    p.close();
    // Each circle is centred on the inner corner of a notch: one quarter rounds the corner, the
    // other three lie over the box. That overlap makes the result depend on the fill rule.
    p.circle(x + r, y + r, r);
    p.circle(x + w - r, y + r, r);
    p.circle(x + r, y + h - r, r);
    p.circle(x + w - r, y + h - r, r);
    return p;
}

} // namespace

TEST(CanvasCreate, RefusesSizesItCannotHoldWithAMessage)
{
    struct Case {
        uint32_t width, height;
        const char* message_start;
    };
    // The cases sit on both sides of the limits: 0 is just below the smallest size, 32768 and
    // 2147483648 are one above the largest. The case with width 32767 shows that the height is
    // checked even when the width is at its limit.
    const Case cases[] = {
        { 0, 10, "Cannot create a canvas of 0 x 10 pixels: width and height must be at least 1 pixel" },
        { 10, 0, "Cannot create a canvas of 10 x 0 pixels: width and height must be at least 1 pixel" },
        { 32768, 1,
            "Cannot create a canvas of 32768 x 1 pixels: the width exceeds the rasteriser's limit of 32767 "
            "pixels" },
        { 32767, 4294967295u,
            "Cannot create a canvas of 32767 x 4294967295 pixels: the height exceeds the PNG format's limit "
            "of 2147483647 pixels" },
        { 1, 2147483648u, "Cannot create a canvas of 1 x 2147483648 pixels: the height exceeds" },
    };
    for (const Case& c : cases) {
        auto canvas = Canvas::create(c.width, c.height);
        ASSERT_FALSE(canvas.has_value()) << c.width << "x" << c.height;
        // rfind() with position 0 can match only at the start, so this is a prefix test, and a
        // case may give just the beginning of its message.
        EXPECT_EQ(canvas.error().rfind(c.message_start, 0), 0u) << canvas.error();
    }
    // The widest canvas allowed is accepted, which pins the limit between 32767 and 32768.
    EXPECT_TRUE(Canvas::create(32767, 1).has_value());
}

TEST(CanvasCreate, StartsTransparentAtExactlyTheGivenSize)
{
    // Truncating layout sizes is the caller's job: the canvas takes whole pixels as given.
    Canvas canvas = make(1452, 870);
    EXPECT_EQ(canvas.width(), 1452u);
    EXPECT_EQ(canvas.height(), 870u);
    EXPECT_EQ(canvas.stride(), 1452u * 4);
    const uint8_t* p = canvas.data();
    EXPECT_TRUE(std::all_of(p, p + canvas.stride() * canvas.height(), [](uint8_t b) { return b == 0; }));
    // The last pixel of the last row, so an index that is off by a row or a column would show.
    EXPECT_EQ(canvas.pixel(1451, 869), (Canvas::Rgba { 0, 0, 0, 0 }));
}

TEST(CanvasCreate, TallCanvasIsDrawnPastCairosSurfaceLimit)
{
    Canvas canvas = make(4, 70000);
    canvas.fill_with_color(hex(0x102030));
    EXPECT_EQ(canvas.pixel(3, 0), (Canvas::Rgba { 0x10, 0x20, 0x30, 255 }));
    // Row 32767 is the first that a surface of 32767 rows, Cairo's limit, could not hold.
    EXPECT_EQ(canvas.pixel(3, 32767), (Canvas::Rgba { 0x10, 0x20, 0x30, 255 }));
    EXPECT_EQ(canvas.pixel(0, 69999), (Canvas::Rgba { 0x10, 0x20, 0x30, 255 }));
}

TEST(CanvasPixels, PixelAndRgbaExportAgreeWithCairosLayout)
{
    Canvas canvas = make(3, 2);
    canvas.fill_with_color({ 1, 0.5, 0, 0.5 });
    // Colours are stored multiplied by alpha: red 1 x 0.5 gives 128, green 0.5 x 0.5 gives about
    // 64, and blue stays 0. Green gets a tolerance of 1 for rounding.
    Canvas::Rgba p = canvas.pixel(2, 1);
    EXPECT_EQ(p.a, 128);
    EXPECT_EQ(p.r, 128);
    EXPECT_NEAR(p.g, 64, 1);
    EXPECT_EQ(p.b, 0);
    std::vector<uint8_t> rgba = canvas.to_rgba_premultiplied();
    ASSERT_EQ(rgba.size(), 3u * 2 * 4);
    // Pixel (2, 1) is number 1 x 3 + 2 = 5, so its bytes start at 20. The export is in R, G, B, A
    // byte order, whereas Cairo keeps a pixel as one native-endian ARGB word.
    EXPECT_EQ(rgba[20], p.r);
    EXPECT_EQ(rgba[21], p.g);
    EXPECT_EQ(rgba[22], p.b);
    EXPECT_EQ(rgba[23], p.a);
}

TEST(CanvasPixels, RgbaCopyOfTheWaitingBackgroundRow)
{
    // Straight from the waiting background row, never written into the canvas before.
    Canvas solid = make(5, 3);
    solid.fill_with_color({ 1, 0.5, 0, 0.5 });
    std::vector<uint8_t> const bytes = solid.to_rgba_premultiplied();
    ASSERT_EQ(bytes.size(), 5u * 3 * 4);
    // Pixel 14 is the last of the 15, at (4, 2), so the row must have been repeated down to the
    // bottom.
    EXPECT_EQ(bytes[14 * 4 + 0], 128);
    EXPECT_EQ(bytes[14 * 4 + 2], 0);
    EXPECT_EQ(bytes[14 * 4 + 3], 128);
}

TEST(CanvasGradient, StopColoursAtTheirPositionsAndPadBeyond)
{
    // "sea": 0.0 #1FA2FF, 0.4 #12D8FA, 0.95 #A6FFCB on a 1452 pixel wide canvas.
    Canvas canvas = make(1452, 50);
    canvas.fill_with_linear_gradient(
        { { 0.0f, hex(0x1FA2FF) }, { 0.4f, hex(0x12D8FA) }, { 0.95f, hex(0xA6FFCB) } });
    auto near = [](Canvas::Rgba p, uint32_t rgb, int tolerance) {
        return std::abs(p.r - int(rgb >> 16)) <= tolerance
            && std::abs(p.g - int((rgb >> 8) & 0xff)) <= tolerance
            && std::abs(p.b - int(rgb & 0xff)) <= tolerance && p.a == 255;
    };
    // A pixel takes the colour at its centre, half a pixel past the stop here, hence the tolerance
    // of 1.
    EXPECT_TRUE(near(canvas.pixel(0, 0), 0x1FA2FF, 1));
    // The stop at 0.4 falls at x = 580.8, inside this pixel.
    EXPECT_TRUE(near(canvas.pixel(580, 25), 0x12D8FA, 1));
    // The last stop falls at 0.95 x 1452 = 1379.4, so from pixel 1380 on the colour is flat and is
    // compared exactly.
    for (uint32_t x : { 1380u, 1400u, 1451u })
        EXPECT_EQ(canvas.pixel(x, 49), (Canvas::Rgba { 0xA6, 0xFF, 0xCB, 255 })) << x;
    // The gradient runs from left to right only, so each row must equal the first.
    for (uint32_t y = 1; y < canvas.height(); ++y)
        ASSERT_EQ(std::memcmp(canvas.data(), canvas.data() + canvas.stride() * y, canvas.stride()), 0) << y;

    // A first stop at 0.28 leaves the left 28 % flat.
    Canvas grape = make(1000, 4);
    grape.fill_with_linear_gradient({ { 0.28f, hex(0x675AF7) }, { 0.95f, hex(0xBD65FA) } });
    // 0.28 x 1000 = 280, so pixel 279 is the last one before the first stop, and pixel 300 must
    // already have changed.
    for (uint32_t x : { 0u, 100u, 279u })
        EXPECT_EQ(grape.pixel(x, 3), (Canvas::Rgba { 0x67, 0x5A, 0xF7, 255 })) << x;
    EXPECT_NE(grape.pixel(300, 3), grape.pixel(279, 3));
}

TEST(CanvasGradient, ReplicatedRowEqualsCairosOwnFill)
{
    struct Case {
        const char* name;
        std::vector<GradientStop> stops;
    };
    // The translucent case lets what was drawn before show through, so it also checks the blending
    // and not just the gradient's own colours.
    const Case cases[] = {
        { "opaque", { { 0.22f, hex(0xDD5E89) }, { 0.95f, hex(0xF7BB97) } } },
        { "translucent", { { 0.0f, hex(0x3A1C71, 0.5f) }, { 1.0f, hex(0xFFAF7B, 0.25f) } } },
    };
    for (const Case& c : cases) {
        Canvas ours = make(733, 91);
        ours.fill_with_color(hex(0x204060, 0.5f));
        ours.fill_path(rounded_rect(3, 3, 60, 20, 5), hex(0x282C34, 0.5f), 2.5); // rows no longer alike
        ours.fill_with_linear_gradient(c.stops);
        expect_bands_match_whole(ours, { 40 });

        Canvas reference = make(733, 91);
        reference.fill_with_color(hex(0x204060, 0.5f));
        reference.fill_path(rounded_rect(3, 3, 60, 20, 5), hex(0x282C34, 0.5f), 2.5);
        // The same gradient drawn by Cairo over the full area, on top of the same background and
        // shape as in the other canvas.
        reference.paint_rows(0, 91, [c](cairo_t* cr, double, double) {
            cairo_pattern_t* pattern = cairo_pattern_create_linear(0, 0, 733, 0);
            for (const GradientStop& s : c.stops)
                cairo_pattern_add_color_stop_rgba(
                    pattern, s.offset, s.color.red, s.color.green, s.color.blue, s.color.alpha);
            // Pad carries the end colours outwards: the opaque case has its first stop at 0.22, so
            // the pixels left of about x = 161 take that stop's colour.
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
            // The rectangle lies on whole pixels, so it has no partly covered edge to smooth.
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_source(cr, pattern);
            cairo_rectangle(cr, 0, 0, 733, 91);
            cairo_fill(cr);
            // The context holds its own reference to the pattern, so this gives up only the one
            // from its creation.
            cairo_pattern_destroy(pattern);
        });
        EXPECT_TRUE(same_pixels(ours, reference)) << c.name;
    }
}

TEST(CanvasPath, RoundedRectCoversEdgesButNotCorners)
{
    Canvas canvas = make(300, 200);
    // 10..90 x 10..60 units, radius 4, at scale 3: pixels 30..270 x 30..180, radius 12.
    canvas.fill_path(rounded_rect(10, 10, 80, 50, 4), hex(0xFFFFFF), 3.0);
    // The corner circle is centred at (42, 42) with radius 12; this pixel's centre is about 16.3
    // away, so it is outside.
    EXPECT_EQ(canvas.pixel(30, 30).a, 0); // corner cut by the radius
    EXPECT_EQ(canvas.pixel(269, 179).a, 0); // opposite corner
    EXPECT_EQ(canvas.pixel(29, 100).a, 0); // just outside the left edge
    EXPECT_EQ(canvas.pixel(30, 100).a, 255); // edges fully covered
    EXPECT_EQ(canvas.pixel(150, 30).a, 255);
    EXPECT_EQ(canvas.pixel(269, 100).a, 255);
    EXPECT_EQ(canvas.pixel(150, 179).a, 255);
    EXPECT_EQ(canvas.pixel(150, 100).a, 255); // where the box and circles overlap nothing cancels
    EXPECT_EQ(canvas.pixel(42, 42).a, 255); // a circle centre
    // The centre of this pixel is 8.5 x 1.414 = 12.02 from the circle's centre, right on the arc,
    // so it is covered only in part.
    uint8_t const rim = canvas.pixel(33, 33).a; // anti-aliased arc
    EXPECT_GT(rim, 0);
    EXPECT_LT(rim, 255);

    // Even-odd would punch the circles' overlap with the box out; non-zero keeps it.
    Canvas even_odd = make(300, 200);
    even_odd.fill_path(rounded_rect(10, 10, 80, 50, 4), hex(0xFFFFFF), 3.0, FillRule::EvenOdd);
    // Pixel (44, 44) lies in both the box and the circle; two crossings make an even count, so it
    // stays empty.
    EXPECT_EQ(even_odd.pixel(44, 44).a, 0);
    // Pixel (38, 38) lies in the cut-out corner, where only the circle reaches, so it is filled
    // under either rule.
    EXPECT_EQ(even_odd.pixel(38, 38).a, 255);
}

TEST(CanvasBands, DrawingAcrossABandEdgeMatchesOneSurface)
{
    auto draw = [](Canvas& canvas) {
        canvas.fill_with_linear_gradient({ { 0.1f, hex(0x3A1C71, 0.8f) }, { 0.9f, hex(0xFFAF7B) } });
        Path circle;
        circle.circle(20, 17.3, 9.1); // straddles rows 37, 74 at scale 2.5
        canvas.fill_path(circle, hex(0x28A745, 0.7f), 2.5);
        // At scale 2.5 the box runs from row 7.5 to row 107.5. Its edge rows are half covered and
        // the top one lies next to the first band edge of the 7- and 8-row bands, so the partial
        // coverage must also come out the same.
        canvas.fill_path(rounded_rect(3, 3, 60, 40, 5), hex(0x282C34, 237 / 255.0f), 2.5);
        canvas.paint_rows(60.5, 90.2, [](cairo_t* cr, double, double) {
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_set_line_width(cr, 1.5);
            cairo_move_to(cr, 0, 60.5);
            cairo_line_to(cr, 160, 90.2);
            cairo_stroke(cr);
        });
    };
    Canvas canvas = make(170, 120);
    draw(canvas);
    // (On surfaces of up to 6 rows Cairo rasterises some of these differently: bands have at least 16.)
    expect_bands_match_whole(canvas, { 7, 8, 16, 37, 64 });
    EXPECT_GT(canvas.pixel(50, 37).a, 0);
}

TEST(CanvasBands, WindowOfAPictureOfMillionsOfRowsCoversItsRowsFarDown)
{
    // Further down than Cairo's fixed-point coordinates reach from the top: the path is cut to the band.
    uint32_t const height = 12'000'000;
    // Held whole, this picture would take 160 x 12,000,000 bytes, about 1.9 GB. The test therefore
    // stays away from data() and pixel() and renders 16 rows at a time.
    Canvas canvas = make(40, height);
    canvas.fill_with_color(hex(0x102030));
    // In pixels the window covers x from 6 to 33 and rows from 6 to 11,999,994, so both bands
    // below cut through it.
    canvas.fill_path(rounded_rect(2, 2, 9, height / 3.0 - 4, 1), hex(0xFFFFFF), 3.0);
    Path dot;
    // Its centre lands at (18, 11,999,990) with a radius of 3 pixels, which is row 6 of the last
    // band.
    dot.circle(6, (height - 10) / 3.0, 1);
    canvas.fill_path(dot, hex(0xFF0000), 3.0);
    std::vector<uint8_t> band(canvas.stride() * 16);
    auto at = [&](uint32_t x, uint32_t row) {
        // Reads a pixel as one ARGB word with alpha in the top byte, so an opaque 0x102030 is
        // 0xff102030 whatever the byte order.
        uint32_t word;
        std::memcpy(&word, band.data() + canvas.stride() * row + x * 4, 4);
        return word;
    };
    // Cairo's 24.8 fixed-point coordinates end a little below 8,388,608, so both bands start
    // beyond their reach.
    for (uint32_t first : { 9'000'000u, height - 16 }) {
        canvas.render_rows(first, 16, band.data(), canvas.stride());
        EXPECT_EQ(at(0, 5), 0xff102030u) << first; // left of the window
        EXPECT_EQ(at(28, 5), 0xffffffffu) << first; // inside it
        EXPECT_EQ(at(35, 5), 0xff102030u) << first; // right of it
    }
    // The buffer still holds the last band of the loop, the one starting at height - 16.
    EXPECT_EQ(at(18, 6), 0xffff0000u); // the dot near the bottom
}

TEST(CanvasBands, PainterRunsForTheBandsMeetingItsRows)
{
    Canvas canvas = make(10, 100);
    auto offsets = std::make_shared<std::vector<double>>();
    canvas.paint_rows(29.5, 61, [offsets](cairo_t* cr, double top, double bottom) {
        double x = 0, y = 0;
        // Where the user-space origin lands on the band's surface shows the shift in force: for
        // the band starting at row 30 it is -30.
        cairo_user_to_device(cr, &x, &y);
        offsets->push_back(y); // drawing in whole-canvas coordinates
        offsets->push_back(top);
        offsets->push_back(bottom);
    });
    // A range below the canvas, and the one starting at NaN after it, must not run their painters;
    // a -1 in the log would show that one did.
    canvas.paint_rows(500, 600, [offsets](cairo_t*, double, double) { offsets->push_back(-1); });
    canvas.paint_rows(NAN, 10, [offsets](cairo_t*, double, double) { offsets->push_back(-1); });
    (void)banded(canvas, 30);
    // Three numbers per call. Row 29.5 is still in the band 0 to 30 and row 61 already in the band
    // 60 to 90, so three bands are painted and the one from row 90 is not. The painter is given
    // the band's edges, not those of its own range.
    EXPECT_EQ(*offsets, (std::vector<double> { 0, 0, 30, -30, 30, 60, -60, 60, 90 }));
}

TEST(CanvasBands, PreparationsRunInBandOrderOnOneThreadAndTheirPaintsDrawTheBand)
{
    Canvas canvas = make(40, 400);
    canvas.fill_with_color(hex(0x102030));
    struct Log {
        std::vector<double> tops;
        std::thread::id thread;
        bool one_thread = true;
    };
    auto log = std::make_shared<Log>();
    // The thread running the test, which is also the one that calls encode_png() below; the
    // preparations must run on it.
    log->thread = std::this_thread::get_id();
    // Rows 50..349: each band's paint fills the band's rows with a colour made from its top.
    canvas.prepare_rows(50, 350, [log](double top, double bottom) -> Canvas::BandPaint {
        log->tops.push_back(top);
        log->one_thread = log->one_thread && std::this_thread::get_id() == log->thread;
        // Captured by value, because the paint is called after the preparation has returned.
        return [top, bottom](cairo_t* cr) {
            // The green part comes from the band's top, so a paint that ended up in another band
            // would change the picture.
            cairo_set_source_rgb(cr, 1, top / 400, 0);
            // The first band meeting the range starts at row 48, so the fill is cut to begin at
            // row 50; the last one is cut at row 350 likewise.
            cairo_rectangle(cr, 0, std::max(top, 50.0), 40, std::min(bottom, 350.0) - std::max(top, 50.0));
            cairo_fill(cr);
        };
    });
    Canvas reference = make(40, 400);
    reference.fill_with_color(hex(0x102030));
    // Draws the same colours directly, without a preparation step. The colour depends on where a
    // band starts, so both pictures must be encoded with the same band_rows.
    reference.paint_rows(50, 350, [](cairo_t* cr, double top, double bottom) {
        cairo_set_source_rgb(cr, 1, top / 400, 0);
        cairo_rectangle(cr, 0, std::max(top, 50.0), 40, std::min(bottom, 350.0) - std::max(top, 50.0));
        cairo_fill(cr);
    });
    // zlib, reset for every band, gives the same bytes for the same rows whichever slot a band went
    // through, so equal files mean equal pixels.
    auto streamed = encode_png(canvas, { .compressor = PngCompressor::Zlib, .threads = 5, .band_rows = 16 });
    auto expected
        = encode_png(reference, { .compressor = PngCompressor::Zlib, .threads = 1, .band_rows = 16 });
    ASSERT_TRUE(streamed && expected);
    EXPECT_TRUE(*streamed == *expected);
    std::vector<double> bands;
    // Band tops are multiples of 16: 48 is the last one not after row 50, and 336 the last one
    // before row 350.
    for (double top = 48; top < 350; top += 16)
        bands.push_back(top);
    EXPECT_EQ(log->tops, bands); // the bands meeting rows 50..349, once each, top to bottom
    EXPECT_TRUE(log->one_thread);
}

TEST(CanvasBands, RowWriterChangesItsRowsOfEachBandInPlace)
{
    Canvas canvas = make(6, 100);
    canvas.fill_with_color(hex(0x102030));
    auto calls = std::make_shared<std::vector<uint32_t>>();
    // Rows 25..64 get their row number in the first pixel, over what was drawn before.
    canvas.write_rows(25, 65, [calls](uint32_t first, uint32_t rows, uint8_t* pixels, size_t stride) {
        // Both numbers are logged to show how the range 25 to 65 is split between the bands.
        calls->insert(calls->end(), { first, rows });
        for (uint32_t k = 0; k < rows; ++k) {
            uint32_t const word = 0xff000000u | (first + k);
            // The pointer is to row `first`, which need not be the band's first row: in the band
            // from row 0 it is row 25.
            std::memcpy(pixels + stride * k, &word, 4);
        }
    });
    std::vector<uint8_t> const pixels = banded(canvas, 30);
    // Pairs of first row and row count: 5 rows end the first band, 30 fill the second and 5 begin
    // the third. The band from row 90 gets no call.
    EXPECT_EQ(*calls, (std::vector<uint32_t> { 25, 5, 30, 30, 60, 5 }));
    // Rows 24 and 65 lie just outside the range and 25 and 64 just inside, so an end shifted by
    // one row would show.
    for (uint32_t y : { 24u, 25u, 40u, 64u, 65u }) {
        uint32_t word;
        std::memcpy(&word, pixels.data() + canvas.stride() * y, 4);
        EXPECT_EQ(word, y >= 25 && y < 65 ? (0xff000000u | y) : 0xff102030u) << y;
        // Four bytes on is the second pixel of the row, which the writer does not touch.
        std::memcpy(&word, pixels.data() + canvas.stride() * y + 4, 4);
        EXPECT_EQ(word, 0xff102030u) << "the rest of the row is left as drawn";
    }
}
