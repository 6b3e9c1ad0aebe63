/*
 * Checks the PNG encoder by comparing its output with values worked out separately here. Canvases
 * are filled with exact premultiplied words or with drawn shapes, encoded under varying thread
 * counts, filters and band heights, then written to a temporary directory and decoded by a Python
 * process. The decoded bytes are compared with a plain floating-point un-premultiply of what the
 * canvas reports for the same pixel. Further tests run the row kernels directly against a two-step
 * reference, and check file errors, replacement of an existing file, and a stream whose output
 * fails part-way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cairo.h>
#include <memory>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "canvas/png.h"

using namespace generator::canvas;
namespace fs = std::filesystem;

namespace {

// Owns a fresh directory for one test. A failing ASSERT returns from the test body, and the
// destructor still runs then, so the pictures and decoded files are removed on that path too.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the X's in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/png_test_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

std::string python()
{
    // Debian's interpreter carries python3-pil; a user-level python3 first in PATH may not.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Decodes the file with PIL (and zlib) in a separate process.
Decoded decode(const fs::path& png)
{
    fs::path const raw = png.string() + ".rgba";
    // DECODE_PNG_SCRIPT must be defined as a string literal, since it is joined to its neighbours
    // at compile time. The shell splits the command at spaces, so neither path may contain one.
    // Sending stderr to stdout puts a Python traceback into the failure message.
    std::string const command
        = python() + " " DECODE_PNG_SCRIPT " " + png.string() + " " + raw.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    // Reading to the end of the output before pclose lets the child finish writing, and longer
    // lines simply arrive in several pieces of up to 511 characters.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int const status = pipe ? pclose(pipe) : -1;
    Decoded d;
    EXPECT_EQ(status, 0) << output;
    // The script reports success as, for example, "ok 256 256", which gives two conversions.
    // Anything else returns a Decoded with empty rgba, so callers assert the size before they
    // index into it.
    if (std::sscanf(output.c_str(), "ok %u %u", &d.width, &d.height) != 2) {
        ADD_FAILURE() << "independent decoder refused the file: " << output;
        return d;
    }
    std::ifstream in(raw, std::ios::binary);
    d.rgba.assign(std::istreambuf_iterator<char>(in), {});
    return d;
}

Decoded write_and_decode(const std::vector<uint8_t>& png, const fs::path& path)
{
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before another process opens it. A named stream still open at the decode call could
    // leave the tail of the picture unwritten.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return decode(path);
}

// Exact premultiplied words, row by row (Cairo's drawing would round them): pixels[y][x].
void put_rows(Canvas& canvas, std::vector<std::vector<uint32_t>> pixels)
{
    // The callback holds the rows through a shared pointer, so copying the callback copies a
    // pointer and not the pixel data, and the rows live as long as any copy does.
    auto rows = std::make_shared<std::vector<std::vector<uint32_t>>>(std::move(pixels));
    canvas.paint_rows(0, canvas.height(), [rows](cairo_t* cr, double top, double bottom) {
        cairo_surface_t* surface = cairo_get_target(cr);
        // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards;
        // otherwise pending drawing could land later, or cached state could hide the new words.
        cairo_surface_flush(surface);
        uint8_t* data = cairo_image_surface_get_data(surface);
        int const stride = cairo_image_surface_get_stride(surface);
        // y counts rows of the whole picture while the surface begins at row top, so for a band
        // 100 to 200 picture row 103 goes to surface row 3. Rows beyond those supplied are left as
        // they were.
        for (size_t y = size_t(top); y < size_t(bottom) && y < rows->size(); ++y)
            std::memcpy(data + size_t(stride) * (y - size_t(top)), (*rows)[y].data(), (*rows)[y].size() * 4);
        cairo_surface_mark_dirty(surface);
    });
}

// Builds a Cairo ARGB32 word, with alpha in the top byte: red 0x11, green 0x22, blue 0x33 and
// alpha 0xFF give 0xFF112233. Nothing is multiplied here, so callers pass channels that are
// already premultiplied.
uint32_t word_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// The straight value the file must hold: c / (a / 255) + 0.5, truncated, clamped; 0 at alpha 0.
uint8_t straight(uint8_t c, uint8_t a)
{
    if (a == 0)
        return 0;
    // A channel above its alpha goes past 255, as 200 at alpha 100 gives 510.5, so the clamp must
    // come before the cast: converting an out-of-range double to uint8_t is undefined.
    double const v = c / (a / 255.0) + 0.5;
    return v >= 255 ? 255 : uint8_t(v);
}

Canvas every_alpha_and_channel()
{
    // Row = alpha, column = red channel: every (alpha, value) pair, including values above the
    // alpha that only a damaged premultiplied canvas holds (they clamp).
    Canvas canvas = std::move(Canvas::create(256, 256)).value();
    std::vector<std::vector<uint32_t>> rows(256, std::vector<uint32_t>(256));
    // The three channels follow different rules, so swapped channels would show. At alpha 51 and x
    // 100 the word holds red 100, green 20 and blue 155; the file must then hold 255, 100 and 255,
    // because only green stays within the alpha.
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t x = 0; x < 256; ++x)
            rows[a][x] = word_of(uint8_t(x), uint8_t(x * a / 255), uint8_t(255 - x), uint8_t(a));
    put_rows(canvas, std::move(rows));
    return canvas;
}

} // namespace

TEST(PngStraightAlpha, FormulaAtKnownPoints)
{
    struct Case {
        uint8_t c, a, expected;
    };
    const Case cases[] = {
        { 200, 255, 200 }, // opaque: unchanged
        { 0, 0, 0 }, { 77, 0, 0 }, // transparent: zero
        { 10, 51, 50 }, // 10 / 0.2 = 50, + 0.5 truncates to 50
        { 100, 128, 199 }, // 199.22 + 0.5
        { 64, 128, 128 }, // 127.5 + 0.5
        { 1, 1, 255 }, // 255.5 clamps
        { 255, 1, 255 }, // far above the alpha: clamped
    };
    // The expected numbers are literals, not results of straight(), so an error shared by that
    // helper and unpremultiply would still be caught here.
    for (const Case& c : cases)
        EXPECT_EQ(unpremultiply(c.c, c.a), c.expected) << int(c.c) << "/" << int(c.a);
}

TEST(PngEncode, IndependentDecoderReadsExactStraightValues)
{
    TempDir dir;
    Canvas canvas = every_alpha_and_channel();
    // One thread and four must both match the same expected pixels, so a result that depends on
    // how the work is divided fails in one of the two rounds.
    for (unsigned threads : { 1u, 4u }) {
        auto png = encode_png(canvas, { .level = 2, .threads = threads });
        ASSERT_TRUE(png.has_value()) << png.error();
        Decoded d = write_and_decode(*png, dir.path / ("all" + std::to_string(threads) + ".png"));
        ASSERT_EQ(d.width, 256u);
        ASSERT_EQ(d.height, 256u);
        ASSERT_EQ(d.rgba.size(), 256u * 256 * 4);
        int mismatches = 0;
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t x = 0; x < 256; ++x) {
                const uint8_t* p = &d.rgba[(a * 256 + x) * 4];
                Canvas::Rgba const in = canvas.pixel(x, a);
                uint8_t const expected[4]
                    = { straight(in.r, in.a), straight(in.g, in.a), straight(in.b, in.a), in.a };
                // The counter is only reached when the four bytes differ, because && stops early.
                // The first five differences are described in full and the rest are just counted,
                // which keeps a broken encoder from printing up to 65536 messages.
                if (std::memcmp(p, expected, 4) != 0 && mismatches++ < 5)
                    ADD_FAILURE() << "alpha " << a << " x " << x << ": " << int(p[0]) << "," << int(p[1])
                                  << "," << int(p[2]) << "," << int(p[3]) << " expected " << int(expected[0])
                                  << "," << int(expected[1]) << "," << int(expected[2]) << ","
                                  << int(expected[3]);
            }
        EXPECT_EQ(mismatches, 0) << threads << " threads";
    }
}

// Pixels of one kind, as premultiplied Cairo words, from a small deterministic generator.
enum class Kind { Opaque, Translucent, Clear, Mixed };

// Advances the caller's seed, so successive rows differ while a whole run stays repeatable. Adding
// or reordering calls changes the pixels of every later row.
std::vector<uint32_t> row_of(Kind kind, uint32_t width, uint32_t& seed)
{
    // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a generator repeat
    // after very few steps, so they are shifted out before the small remainders below are taken.
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    std::vector<uint32_t> row(width);
    for (uint32_t& word : row) {
        // The remainder 0 to 2 picks Opaque, Translucent or Clear by position in the enum, so
        // Mixed has to stay last and a new kind would need a new divisor.
        Kind const k = kind == Kind::Mixed ? Kind(next() % 3) : kind;
        // Translucent alphas run from 1 to 254, which keeps them apart from the clear and opaque
        // cases.
        uint8_t const a = k == Kind::Opaque ? 255 : k == Kind::Clear ? 0 : uint8_t(1 + next() % 254);
        // Clear pixels keep colour bits now and then, as a damaged canvas may.
        uint32_t const cap = k == Kind::Clear ? (next() % 4 == 0 ? 255 : 0) : a;
        // Each channel falls in 0 to cap. With cap equal to alpha the pixel is validly
        // premultiplied; with cap 0 the remainder by 1 is 0; only a clear pixel with cap 255 can
        // exceed its alpha.
        word = word_of(
            uint8_t(next() % (cap + 1)), uint8_t(next() % (cap + 1)), uint8_t(next() % (cap + 1)), a);
    }
    return row;
}

TEST(PngRows, UpRowInOnePassEqualsStraightRowsFiltered)
{
    // Both kernels against the straight rows filtered Up, for both layouts: opaque, translucent and
    // clear pixels, rows that repeat (whole or but for their last pixel), the picture's first row,
    // and widths on and off the vector widths (4 and 8 pixels).
    struct Case {
        const char* name;
        Kind above, current;
        bool repeat; // current is the row above, but for `changed` last pixels
        uint32_t changed;
        bool first_row;
    };
    const Case cases[] = {
        { "opaque", Kind::Opaque, Kind::Opaque, false, 0, false },
        { "translucent", Kind::Translucent, Kind::Translucent, false, 0, false },
        { "clear over opaque", Kind::Opaque, Kind::Clear, false, 0, false },
        { "opaque over translucent", Kind::Translucent, Kind::Opaque, false, 0, false },
        { "mixed", Kind::Mixed, Kind::Mixed, false, 0, false },
        { "repeated opaque", Kind::Opaque, Kind::Opaque, true, 0, false },
        { "repeated mixed", Kind::Mixed, Kind::Mixed, true, 0, false },
        { "repeated but the last pixel", Kind::Opaque, Kind::Opaque, true, 1, false },
        { "repeated mixed but the last pixel", Kind::Mixed, Kind::Translucent, true, 1, false },
        { "first row, opaque", Kind::Opaque, Kind::Opaque, false, 0, true },
        { "first row, mixed", Kind::Mixed, Kind::Mixed, false, 0, true },
        { "first row, clear", Kind::Clear, Kind::Clear, false, 0, true },
    };
    uint32_t seed = 7;
    for (RowKernel kernel : { RowKernel::Baseline, RowKernel::Avx2 }) {
        // A kernel that is not available here is skipped without a failure, so such a machine
        // checks only the other one.
        if (!row_kernel_available(kernel))
            continue;
        for (PixelLayout layout : { PixelLayout::CairoArgb32, PixelLayout::RgbaBytes })
            for (const Case& c : cases)
                for (uint32_t width : { 1u, 3u, 4u, 7u, 8u, 9u, 12u, 16u, 17u, 31u, 64u, 69u }) {
                    std::vector<uint32_t> const above = row_of(c.above, width, seed);
                    std::vector<uint32_t> current = row_of(c.current, width, seed);
                    // Copies all but the last changed pixels. At width 17 with changed 1, sixteen
                    // pixels repeat and the seventeenth keeps its own value. The min keeps the end
                    // iterator from passing the beginning when changed exceeds the width.
                    if (c.repeat)
                        std::copy(above.begin(), above.end() - std::min(width, c.changed), current.begin());
                    const auto* above_bytes = reinterpret_cast<const uint8_t*>(above.data());
                    const auto* current_bytes = reinterpret_cast<const uint8_t*>(current.data());
                    size_t const row_bytes = size_t(width) * 4;
                    // The zeros stand for the row above the first one, as PNG defines it. The
                    // reference gets this zero row, while up_filtered_row is told the same thing
                    // by a null pointer.
                    std::vector<uint8_t> straight_above(row_bytes, 0), straight_current(row_bytes);
                    if (!c.first_row)
                        straight_row(above_bytes, width, layout, straight_above.data());
                    straight_row(current_bytes, width, layout, straight_current.data());
                    // Each filtered row is one filter-type byte followed by the pixel bytes.
                    // Filling got with 0xAA makes a byte the kernel never writes show up as a
                    // difference where a zero is expected.
                    std::vector<uint8_t> expected(row_bytes + 1), got(row_bytes + 1, 0xAA);
                    filter_row(PngFilter::Up, straight_above.data(), straight_current.data(), row_bytes,
                        expected.data());
                    bool const zero = up_filtered_row(c.first_row ? nullptr : above_bytes, current_bytes,
                        width, layout, got.data(), kernel);
                    std::string const where = std::string(c.name) + ", width " + std::to_string(width)
                        + (kernel == RowKernel::Avx2 ? ", AVX2" : ", baseline")
                        + (layout == PixelLayout::RgbaBytes ? ", RGBA bytes" : ", Cairo words");
                    EXPECT_EQ(got, expected) << where;
                    // The returned flag must say whether the pixel bytes are all zero. The type
                    // byte is left out because it is 2 for Up, so including it would make the
                    // answer false for every row.
                    EXPECT_EQ(zero, std::all_of(expected.begin() + 1, expected.end(), [](uint8_t b) {
                        return b == 0;
                    })) << where;
                    if (c.repeat && c.changed == 0 && !c.first_row) {
                        EXPECT_TRUE(zero) << where;
                    }
                }
    }
}

TEST(PngEncode, RepeatedRowsAndMixedAlphaDecodeExactly)
{
    // Rows repeat in runs of 7 (a filtered row of zeros, also where a band starts), widths leave
    // pixels past the last group of four or eight, and opaque, translucent and clear pixels share
    // groups (the opaque ones take a faster path).
    TempDir dir;
    for (uint32_t const width : { 257u, 12u, 7u }) {
        uint32_t const height = 300;
        Canvas canvas = std::move(Canvas::create(width, height)).value();
        std::vector<std::vector<uint32_t>> rows(height, std::vector<uint32_t>(width));
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // Pixels depend on y only through k, so rows 0 to 6 are identical, rows 7 to 13
                // are the next run, and so on.
                uint32_t const k = y / 7;
                uint8_t const a = x < width / 4 || (x + k) % 3 == 0 ? 255 : uint8_t((x * 37 + k * 11) & 255);
                // Every factor is at most one, so no channel exceeds alpha. At x 100 and k 1 with
                // width 257, alpha is 3711 & 255 = 127, and the channels are 127 * 1 / 4 = 31, 127
                // * 1 / 2 = 63 and 127 / 3 = 42.
                rows[y][x]
                    = word_of(uint8_t(a * ((x + k) % 5) / 4), uint8_t(a * (k % 3) / 2), uint8_t(a / 3), a);
            }
        put_rows(canvas, std::move(rows));
        // Both filters, and bands of a few rows (a band's first row filtered against the band above).
        struct Variant {
            unsigned threads;
            PngFilter filter;
            uint32_t band_rows;
        };
        // The thread counts are all different, and since the file name is built from width and
        // threads, no variant overwrites another's picture.
        for (Variant v : { Variant { 1, PngFilter::Up, 0 }, Variant { 3, PngFilter::Adaptive, 5 },
                 Variant { 8, PngFilter::Up, 13 }, Variant { 2, PngFilter::Adaptive, 0 } }) {
            unsigned const threads = v.threads;
            auto png
                = encode_png(canvas, { .filter = v.filter, .threads = threads, .band_rows = v.band_rows });
            ASSERT_TRUE(png.has_value()) << png.error();
            Decoded const d = write_and_decode(
                *png, dir.path / ("mixed" + std::to_string(width) + "-" + std::to_string(threads) + ".png"));
            ASSERT_EQ(d.rgba.size(), size_t(width) * height * 4);
            int mismatches = 0;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    Canvas::Rgba const in = canvas.pixel(x, y);
                    uint8_t const expected[4]
                        = { straight(in.r, in.a), straight(in.g, in.a), straight(in.b, in.a), in.a };
                    if (std::memcmp(&d.rgba[(size_t(y) * width + x) * 4], expected, 4) != 0
                        && mismatches++ < 3)
                        ADD_FAILURE()
                            << threads << " threads, width " << width << ": pixel " << x << ", " << y;
                }
            EXPECT_EQ(mismatches, 0) << threads << " threads, width " << width;
        }
    }
}

TEST(PngEncode, StripsAndLayoutsGiveTheSamePixels)
{
    // A tall picture cut into many strips (rows not divisible by the strip count), drawn across bands.
    TempDir dir;
    Canvas canvas = std::move(Canvas::create(517, 4001)).value();
    canvas.fill_with_linear_gradient(
        { { 0.22f, { 0.87f, 0.37f, 0.54f, 1 } }, { 0.95f, { 0.97f, 0.73f, 0.59f, 1 } } });
    // The triangle runs from row 20 to row 1300, so it crosses the boundary at row 1000 in the
    // encoding that uses bands of 1000 rows.
    Path window;
    window.move_to(20, 20);
    window.line_to(150, 40);
    window.line_to(60, 1300);
    window.close();
    window.circle(100, 700, 45);
    canvas.fill_path(window, { 0.157f, 0.173f, 0.204f, 237 / 255.0f }, 3.0);

    auto one = encode_png(canvas, { .level = 2, .threads = 1, .band_rows = 1000 });
    auto many = encode_png(canvas, { .compressor = PngCompressor::Zlib, .level = 6, .threads = 7 });
    std::vector<uint8_t> const rgba = canvas.to_rgba_premultiplied();
    // The stride 517 * 4 means rows packed without padding. Starting from RGBA bytes must give the
    // same file pixels as starting from the canvas's own words.
    auto from_bytes = encode_png(rgba.data(), 517, 4001, 517 * 4, PixelLayout::RgbaBytes, { .threads = 3 });
    ASSERT_TRUE(one && many && from_bytes);

    Decoded const a = write_and_decode(*one, dir.path / "one.png");
    Decoded const b = write_and_decode(*many, dir.path / "many.png");
    Decoded const c = write_and_decode(*from_bytes, dir.path / "bytes.png");
    ASSERT_EQ(a.rgba.size(), 517u * 4001 * 4);
    EXPECT_TRUE(a.rgba == b.rgba);
    EXPECT_TRUE(a.rgba == c.rgba);
    // Opaque gradient pixels are written as they are; the translucent window is un-premultiplied.
    Canvas::Rgba const corner = canvas.pixel(0, 4000);
    // Row 4000 is the last one, and its left corner lies outside the window. At alpha 255
    // premultiplied and straight values coincide, so the canvas value can be compared directly.
    EXPECT_EQ(a.rgba[(4000u * 517) * 4 + 0], corner.r);
    EXPECT_EQ(a.rgba[(4000u * 517) * 4 + 3], 255);
}

TEST(PngWrite, ReportsFileErrorsAsTheSystemDoes)
{
    TempDir dir;
    Canvas canvas = std::move(Canvas::create(8, 8)).value();
    struct Case {
        fs::path path;
        const char* message;
    };
    const Case cases[] = {
        { dir.path / "missing" / "x.png", "No such file or directory (os error 2)" },
        { dir.path, "Is a directory (os error 21)" },
    };
    for (const Case& c : cases) {
        auto written = write_png(canvas, c.path);
        ASSERT_FALSE(written.has_value()) << c.path;
        EXPECT_EQ(written.error(), c.message);
    }
    // A failed write must not create the missing parent directory as a side effect.
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

TEST(PngWrite, OverwritesAnExistingFile)
{
    TempDir dir;
    fs::path const path = dir.path / "out.png";
    std::ofstream(path) << std::string(100000, 'x'); // longer than the picture: none of it may stay
    Canvas canvas = std::move(Canvas::create(30, 20)).value();
    canvas.fill_with_color({ 1, 0, 0, 0.5f });
    ASSERT_TRUE(write_png(canvas, path).has_value());
    // Replaced by a complete new file, with no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    // Decoding puts out.png.rgba in the same directory, so the entry count above has to be taken
    // first.
    Decoded const d = decode(path);
    ASSERT_EQ(d.width, 30u);
    ASSERT_EQ(d.rgba.size(), 30u * 20 * 4);
    // Half-transparent red is written with its straight colour, not darkened.
    EXPECT_EQ(d.rgba[0], 255);
    EXPECT_EQ(d.rgba[1], 0);
    // Alpha 0.5 is 127.5 on the 255 scale and is expected to round up to 128.
    EXPECT_EQ(d.rgba[3], 128);
}

TEST(PngStream, AnOutputThatFailsEndsTheStreamWithItsError)
{
    // A picture of many bands; the output refuses its n-th write, wherever the helpers are.
    Canvas canvas = std::move(Canvas::create(300, 2000)).value();
    canvas.fill_with_linear_gradient(
        { { 0.2f, { 0.9f, 0.4f, 0.5f, 1 } }, { 0.9f, { 0.9f, 0.7f, 0.6f, 1 } } });
    for (unsigned threads : { 1u, 2u, 6u })
        for (int fail_at : { 0, 1, 5, 40 }) {
            int writes = 0;
            size_t bytes = 0;
            auto streamed = stream_png(canvas,
                [&](const uint8_t*, size_t size) -> generator::Result<void, std::string> {
                    // The comparison uses the count before the increment, so fail_at 0 refuses the
                    // very first write. A later call would push writes past fail_at + 1, which the
                    // check below would notice. The counter is a plain int, so the callback relies
                    // on not being called from two threads at once.
                    if (writes++ == fail_at)
                        return generator::make_error(std::string("No space left on device (os error 28)"));
                    bytes += size;
                    return {};
                },
                { .threads = threads, .band_rows = 16 });
            ASSERT_FALSE(streamed.has_value()) << threads << " threads, write " << fail_at;
            EXPECT_EQ(streamed.error(), "No space left on device (os error 28)");
            EXPECT_EQ(writes, fail_at + 1) << "nothing is written after the failure";
        }
}
