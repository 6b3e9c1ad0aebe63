#include <gtest/gtest.h>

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

struct TempDir {
    fs::path path;
    TempDir()
    {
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
    std::string const command
        = python() + " " DECODE_PNG_SCRIPT " " + png.string() + " " + raw.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int const status = pipe ? pclose(pipe) : -1;
    Decoded d;
    EXPECT_EQ(status, 0) << output;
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
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return decode(path);
}

// Exact premultiplied words, row by row (Cairo's drawing would round them): pixels[y][x].
void put_rows(Canvas& canvas, std::vector<std::vector<uint32_t>> pixels)
{
    auto rows = std::make_shared<std::vector<std::vector<uint32_t>>>(std::move(pixels));
    canvas.paint_rows(0, canvas.height(), [rows](cairo_t* cr, double top, double bottom) {
        cairo_surface_t* surface = cairo_get_target(cr);
        cairo_surface_flush(surface);
        uint8_t* data = cairo_image_surface_get_data(surface);
        int const stride = cairo_image_surface_get_stride(surface);
        for (size_t y = size_t(top); y < size_t(bottom) && y < rows->size(); ++y)
            std::memcpy(data + size_t(stride) * (y - size_t(top)), (*rows)[y].data(), (*rows)[y].size() * 4);
        cairo_surface_mark_dirty(surface);
    });
}

uint32_t word_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// The straight value the file must hold: c / (a / 255) + 0.5, truncated, clamped; 0 at alpha 0.
uint8_t straight(uint8_t c, uint8_t a)
{
    if (a == 0)
        return 0;
    double const v = c / (a / 255.0) + 0.5;
    return v >= 255 ? 255 : uint8_t(v);
}

Canvas every_alpha_and_channel()
{
    // Row = alpha, column = red channel: every (alpha, value) pair, including values above the
    // alpha that only a damaged premultiplied canvas holds (they clamp).
    Canvas canvas = std::move(Canvas::create(256, 256)).value();
    std::vector<std::vector<uint32_t>> rows(256, std::vector<uint32_t>(256));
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
    for (const Case& c : cases)
        EXPECT_EQ(unpremultiply(c.c, c.a), c.expected) << int(c.c) << "/" << int(c.a);
}

TEST(PngEncode, IndependentDecoderReadsExactStraightValues)
{
    TempDir dir;
    Canvas canvas = every_alpha_and_channel();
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
                if (std::memcmp(p, expected, 4) != 0 && mismatches++ < 5)
                    ADD_FAILURE() << "alpha " << a << " x " << x << ": " << int(p[0]) << "," << int(p[1])
                                  << "," << int(p[2]) << "," << int(p[3]) << " expected " << int(expected[0])
                                  << "," << int(expected[1]) << "," << int(expected[2]) << ","
                                  << int(expected[3]);
            }
        EXPECT_EQ(mismatches, 0) << threads << " threads";
    }
}

TEST(PngEncode, RepeatedRowsAndMixedAlphaDecodeExactly)
{
    // Rows repeat in runs of 7 (the encoder skips a row equal to the one above, also where a strip
    // starts), an odd width leaves pixels past the last group of four, and opaque and translucent
    // pixels share groups of four (the opaque ones take a faster path).
    TempDir dir;
    uint32_t const width = 257, height = 300;
    Canvas canvas = std::move(Canvas::create(width, height)).value();
    std::vector<std::vector<uint32_t>> rows(height, std::vector<uint32_t>(width));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t const k = y / 7;
            uint8_t const a = x < 64 || (x + k) % 3 == 0 ? 255 : uint8_t((x * 37 + k * 11) & 255);
            rows[y][x] = word_of(uint8_t(a * ((x + k) % 5) / 4), uint8_t(a * (k % 3) / 2), uint8_t(a / 3), a);
        }
    put_rows(canvas, std::move(rows));
    // Both filters, and bands of a few rows (a band's first row filtered against the band above).
    struct Variant {
        unsigned threads;
        PngFilter filter;
        uint32_t band_rows;
    };
    for (Variant v : { Variant { 1, PngFilter::Up, 0 }, Variant { 3, PngFilter::Adaptive, 5 },
             Variant { 8, PngFilter::Up, 13 }, Variant { 2, PngFilter::Adaptive, 0 } }) {
        unsigned const threads = v.threads;
        auto png = encode_png(canvas, { .filter = v.filter, .threads = threads, .band_rows = v.band_rows });
        ASSERT_TRUE(png.has_value()) << png.error();
        Decoded const d = write_and_decode(*png, dir.path / ("mixed" + std::to_string(threads) + ".png"));
        ASSERT_EQ(d.rgba.size(), size_t(width) * height * 4);
        int mismatches = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                Canvas::Rgba const in = canvas.pixel(x, y);
                uint8_t const expected[4]
                    = { straight(in.r, in.a), straight(in.g, in.a), straight(in.b, in.a), in.a };
                if (std::memcmp(&d.rgba[(size_t(y) * width + x) * 4], expected, 4) != 0 && mismatches++ < 3)
                    ADD_FAILURE() << threads << " threads: pixel " << x << ", " << y;
            }
        EXPECT_EQ(mismatches, 0) << threads << " threads";
    }
}

TEST(PngEncode, StripsAndLayoutsGiveTheSamePixels)
{
    // A tall picture cut into many strips (rows not divisible by the strip count), drawn across bands.
    TempDir dir;
    Canvas canvas = std::move(Canvas::create(517, 4001)).value();
    canvas.fill_with_linear_gradient(
        { { 0.22f, { 0.87f, 0.37f, 0.54f, 1 } }, { 0.95f, { 0.97f, 0.73f, 0.59f, 1 } } });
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
    Decoded const d = decode(path);
    ASSERT_EQ(d.width, 30u);
    ASSERT_EQ(d.rgba.size(), 30u * 20 * 4);
    // Half-transparent red is written with its straight colour, not darkened.
    EXPECT_EQ(d.rgba[0], 255);
    EXPECT_EQ(d.rgba[1], 0);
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
