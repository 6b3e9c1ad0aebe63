// PNG encoding of a snapshot-like canvas (3081 x 3741: gradient, translucent window, 50 lines of
// coloured monospace text): libpng at its defaults against our encoder, one thread and several.
// Also the gradient fill: one row replicated against Cairo filling every row.
//
// Usage: bench_png [runs]   (median of the runs is printed)

#include <algorithm>
#include <cairo.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <png.h>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/png.h"

using namespace generator::canvas;

namespace {

// Takes the element at index size / 2 after sorting: the 4th of 7 times, or the larger of 2. At
// least one run is needed, since an empty list has no such element; main clamps its argument for
// that reason.
double median_ms(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto const start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Colour bytes are scaled to 0..1, so 0x3A (58) becomes about 0.227. Our fill and the Cairo fill
// in main both read these stops, which keeps the two comparable.
const std::vector<GradientStop> default_theme = {
    { 0.0f, { 0x3A / 255.f, 0x1C / 255.f, 0x71 / 255.f, 1 } },
    { 0.5f, { 0xD7 / 255.f, 0x6D / 255.f, 0x77 / 255.f, 1 } },
    { 0.95f, { 0xFF / 255.f, 0xAF / 255.f, 0x7B / 255.f, 1 } },
};

// The window sits 366 pixels in from the sides and 246 from top and bottom: on 3081 x 3741 it is
// 2349 x 3249. Width has to exceed 804 and height 564 (the margins plus two radii of 36), or the
// corner pieces run into each other.
Canvas snapshot_like(uint32_t width, uint32_t height)
{
    Canvas canvas = std::move(Canvas::create(width, height)).value();
    canvas.fill_with_linear_gradient(default_theme);
    double const x0 = 366, y0 = 246, w = width - 732.0, h = height - 492.0, r = 36;
    Path window;
    // The twelve points trace a cross: the window's rectangle with an r x r square cut out of each
    // corner. The circles added below round those corners.
    window.move_to(x0 + r, y0);
    window.line_to(x0 + w - r, y0);
    window.line_to(x0 + w - r, y0 + r);
    window.line_to(x0 + w, y0 + r);
    window.line_to(x0 + w, y0 + h - r);
    window.line_to(x0 + w - r, y0 + h - r);
    window.line_to(x0 + w - r, y0 + h);
    window.line_to(x0 + r, y0 + h);
    window.line_to(x0 + r, y0 + h - r);
    window.line_to(x0, y0 + h - r);
    window.line_to(x0, y0 + r);
    window.line_to(x0 + r, y0 + r);
    window.close();
    // Each circle is centred on the inner corner of a cut, so a quarter of it fills the cut and
    // the rest lies over the cross. All of it goes into one path because the colour is
    // translucent: filled separately, the overlaps would be blended twice and come out denser.
    window.circle(x0 + r, y0 + r, r);
    window.circle(x0 + w - r, y0 + r, r);
    window.circle(x0 + r, y0 + h - r, r);
    window.circle(x0 + w - r, y0 + h - r, r);
    // The path is already in pixels, hence the 1.0; bench_stages passes smaller units and 3.0 for
    // the same margins.
    canvas.fill_path(window, { 0x28 / 255.f, 0x2C / 255.f, 0x34 / 255.f, 237 / 255.f }, 1.0);
    const char* lines[] = { "static int compare(const void* a, const void* b) {",
        "    return strcmp(*(const char**)a, *(const char**)b); // sort names",
        "    for (size_t i = 0; i < count; ++i) total += weights[i] * values[i];", "}" };
    // Font and size are set inside the callback because they are state of the cairo_t it is
    // handed. Text is placed in coordinates of the whole canvas, not of a band.
    canvas.for_each_band(0, height, [&](cairo_t* cr) {
        cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 45);
        for (int i = 0; i < 50; ++i) {
            // The cycles of 6, 7 and 5 repeat together only after 210 lines, so each of the 50 has
            // its own colour.
            cairo_set_source_rgb(cr, 0.4 + 0.1 * (i % 6), 0.7 - 0.05 * (i % 7), 0.9 - 0.1 * (i % 5));
            // Baselines run from 446 down to 3386, which leaves the last one above the window's
            // bottom edge at 3495.
            cairo_move_to(cr, x0 + 60, y0 + 200 + 60 * i);
            cairo_show_text(cr, lines[i % 4]);
        }
    });
    return canvas;
}

// libpng with everything at its defaults (adaptive filters, zlib level 6), to memory.
std::vector<uint8_t> libpng_default(const Canvas& canvas)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // A lambda handed to libpng as a plain function pointer cannot capture, so the output vector
    // travels as the io pointer and is fetched back in the callback.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, canvas.width(), canvas.height(), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One row buffer serves the whole image, since png_write_row is done with it when it returns.
    std::vector<uint8_t> row(size_t(canvas.width()) * 4);
    for (uint32_t y = 0; y < canvas.height(); ++y) {
        // Rows are found by stride, which may be larger than width * 4.
        const uint8_t* src = canvas.data() + canvas.stride() * y;
        for (uint32_t x = 0; x < canvas.width(); ++x) {
            uint32_t word;
            // The pixel is one 32-bit word with alpha in the top byte, then red, green and blue.
            // An opaque 0xFF3A1C71 gives a = 0xFF and the colour bytes 0x3A, 0x1C, 0x71. PNG wants
            // R, G, B, A in that order and colours not multiplied by alpha, hence the
            // unpremultiply calls.
            std::memcpy(&word, src + 4 * x, 4);
            uint8_t const a = uint8_t(word >> 24);
            row[4 * x + 0] = unpremultiply(uint8_t(word >> 16), a);
            row[4 * x + 1] = unpremultiply(uint8_t(word >> 8), a);
            row[4 * x + 2] = unpremultiply(uint8_t(word), a);
            row[4 * x + 3] = a;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    uint32_t const width = 3081, height = 3741;
    Canvas canvas = snapshot_like(width, height);
    double const raw_mb = double(width) * height * 4 / 1e6;
    std::printf("canvas %u x %u (%.1f MB), median of %d runs\n\n", width, height, raw_mb, runs);

    std::vector<uint8_t> reference;
    // The slow baseline gets half the runs, 3 for the default 7, but at least one. The bytes of
    // its last run stay in reference for the size ratios below.
    double const base = median_ms(std::max(1, runs / 2), [&] { reference = libpng_default(canvas); });
    std::printf("%-36s %8.1f ms  %9zu bytes\n", "libpng defaults", base, reference.size());

    struct Variant {
        const char* name;
        PngOptions options;
    };
    // The options are compressor, level and thread count, with 0 threads for automatic.
    const Variant variants[] = {
        { "zlib, 1 thread, level 1", { PngCompressor::Zlib, 1, 1 } },
        { "zlib, 1 thread, level 2", { PngCompressor::Zlib, 2, 1 } },
        { "zlib, 1 thread, level 6", { PngCompressor::Zlib, 6, 1 } },
        { "zlib, auto threads, level 2", { PngCompressor::Zlib, 2, 0 } },
        { "igzip, 1 thread, level 1 (default)", { PngCompressor::Isal, 1, 1 } },
        { "igzip, 1 thread, level 2", { PngCompressor::Isal, 2, 1 } },
        { "igzip, 1 thread, level 3", { PngCompressor::Isal, 3, 1 } },
        { "igzip, 2 threads, level 1", { PngCompressor::Isal, 1, 2 } },
        { "igzip, 4 threads, level 1", { PngCompressor::Isal, 1, 4 } },
        { "igzip, auto threads (default)", { PngCompressor::Isal, 1, 0 } },
    };
    for (const Variant& v : variants) {
        std::vector<uint8_t> png;
        double const ms = median_ms(runs, [&] { png = std::move(encode_png(canvas, v.options)).value(); });
        // Speed is baseline over variant, so 300 ms against 60 ms prints 5.0x; size is variant
        // over baseline, so below 1 means a smaller file.
        std::printf("%-36s %8.1f ms  %9zu bytes  %5.1fx faster, size %.2fx\n", v.name, ms, png.size(),
            base / ms, double(png.size()) / reference.size());
    }

    // The gradient fill, on memory already touched and on a fresh canvas (first touch of every page
    // included: that is what a snapshot pays).
    auto cairo_fill = [&](Canvas& canvas) {
        canvas.for_each_band(0, height, [&](cairo_t* cr) {
            // The gradient runs along x only, so all rows are equal; that is what lets the other
            // method compute one row and copy it.
            cairo_pattern_t* pattern = cairo_pattern_create_linear(0, 0, width, 0);
            for (const GradientStop& s : default_theme)
                cairo_pattern_add_color_stop_rgba(
                    pattern, s.offset, s.color.red, s.color.green, s.color.blue, 1);
            // The last stop is at 0.95, about x = 2927; the pixels right of it keep its colour.
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_source(cr, pattern);
            cairo_paint(cr);
            // The context holds its own reference to the pattern, so this gives up only ours.
            cairo_pattern_destroy(pattern);
        });
    };
    std::printf("\n");
    // Created outside the timed work, so the first fill touches its pages and later ones find them
    // mapped; with three or more runs the median passes over that first one.
    Canvas warm = std::move(Canvas::create(width, height)).value();
    double const ours_warm = median_ms(runs, [&] { warm.fill_with_linear_gradient(default_theme); });
    double const cairo_warm = median_ms(runs, [&] { cairo_fill(warm); });
    // The canvas is created and destroyed inside the timed work; create_only below shows how much
    // of the figure that takes.
    double const ours_fresh = median_ms(runs, [&] {
        Canvas c = std::move(Canvas::create(width, height)).value();
        c.fill_with_linear_gradient(default_theme);
    });
    double const cairo_fresh = median_ms(runs, [&] {
        Canvas c = std::move(Canvas::create(width, height)).value();
        cairo_fill(c);
    });
    double const create_only
        = median_ms(runs, [&] { Canvas c = std::move(Canvas::create(width, height)).value(); });
    std::printf("%-36s %8.1f ms warm  %8.1f ms fresh canvas\n", "gradient: one row replicated", ours_warm,
        ours_fresh);
    std::printf("%-36s %8.1f ms warm  %8.1f ms fresh canvas\n", "gradient: Cairo fill of every row",
        cairo_warm, cairo_fresh);
    std::printf("%-36s %8.1f ms (zeroed mapping, untouched)\n", "canvas creation", create_only);
    return 0;
}
