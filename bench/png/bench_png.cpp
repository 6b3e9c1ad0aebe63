// PNG encoding of snapshots (the 40-line and 503-line Python sources of the snapshot benchmark, as
// save_snapshot draws them, and a synthetic canvas: gradient, translucent window, 50 lines of
// coloured monospace text): libpng at its defaults against our encoder's filters, compressors,
// levels and band sizes, on one thread and on the canvas's helpers.
//
// Usage: bench_png [runs] [THEMES_DIR]   (median of the runs is printed)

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
#include "config.h"
#include "snapshot.h"
#include <fstream>
#include <sstream>

using namespace generator::canvas;

namespace {

// Returns the element at index size / 2 of the sorted times: with 5 runs the third smallest, with
// 4 runs the upper of the two middle ones. runs must be at least 1, because an empty list has no
// element to return; the callers here clamp it.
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

const std::vector<GradientStop> kDefaultTheme = {
    { 0.0f, { 0x3A / 255.f, 0x1C / 255.f, 0x71 / 255.f, 1 } },
    { 0.5f, { 0xD7 / 255.f, 0x6D / 255.f, 0x77 / 255.f, 1 } },
    { 0.95f, { 0xFF / 255.f, 0xAF / 255.f, 0x7B / 255.f, 1 } },
};

// The window keeps margins of 366 pixels left and right and 246 above and below, so 3081 x 3741
// gives a window of 2349 x 3249. Both sizes must exceed the margins plus two radii (804 and 564),
// or the outline below folds over itself.
Canvas snapshot_like(uint32_t width, uint32_t height)
{
    Canvas canvas = std::move(Canvas::create(width, height)).value();
    canvas.fill_with_linear_gradient(kDefaultTheme);
    double const x0 = 366, y0 = 246, w = width - 732.0, h = height - 492.0, r = 36;
    // The outline is a cross: a rectangle with a 36-pixel square notch at each corner. The circles
    // then round the corners. The top left notch covers x 366 to 402 and y 246 to 282, and its
    // circle is centred on (402, 282), so one quarter lies in the notch and the other three
    // overlap the cross.
    Path window;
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
    window.circle(x0 + r, y0 + r, r);
    window.circle(x0 + w - r, y0 + r, r);
    window.circle(x0 + r, y0 + h - r, r);
    window.circle(x0 + w - r, y0 + h - r, r);
    // The alpha of 237 / 255, about 0.93, lets a little of the gradient through. The scale is 1.0
    // because the path is already in pixels.
    canvas.fill_path(window, { 0x28 / 255.f, 0x2C / 255.f, 0x34 / 255.f, 237 / 255.f }, 1.0);
    const char* lines[] = { "static int compare(const void* a, const void* b) {",
        "    return strcmp(*(const char**)a, *(const char**)b); // sort names",
        "    for (size_t i = 0; i < count; ++i) total += weights[i] * values[i];", "}" };
    // The array of pointers is captured by value and points at string literals, so the callback
    // stays valid after this function has returned, should the canvas run it later.
    canvas.paint_rows(0, height, [lines](cairo_t* cr, double, double) {
        // Declared again because the lambda captures only the lines.
        double const x0 = 366, y0 = 246;
        cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 45);
        for (int i = 0; i < 50; ++i) {
            // The three channels cycle with periods 6, 7 and 5, which repeat together only after
            // 210 lines, so all 50 lines differ in colour. The values stay within 0.4 to 0.9. The
            // last baseline is at 246 + 200 + 60 * 49 = 3386, above the window's lower edge at
            // 3495 for the 3741-pixel canvas.
            cairo_set_source_rgb(cr, 0.4 + 0.1 * (i % 6), 0.7 - 0.05 * (i % 7), 0.9 - 0.1 * (i % 5));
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
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // The branch frees both structures and gives an empty result instead of a partial file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            // The I/O pointer is the address of out handed to png_set_write_fn. libpng delivers
            // the file in pieces, so each one is appended.
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, canvas.width(), canvas.height(), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(canvas.width()) * 4);
    for (uint32_t y = 0; y < canvas.height(); ++y) {
        // Rows are stepped by the stride, which may be larger than width * 4.
        const uint8_t* src = canvas.data() + canvas.stride() * y;
        for (uint32_t x = 0; x < canvas.width(); ++x) {
            uint32_t word;
            // Copying the four bytes into a word avoids an aliased read, and the shifts then find
            // alpha in the top byte whatever the byte order of the machine.
            std::memcpy(&word, src + 4 * x, 4);
            uint8_t const a = uint8_t(word >> 24);
            // PNG stores straight colour while the canvas holds colour multiplied by alpha. For
            // the word 0x80402010 alpha is 128 and the stored red 64, so the straight red is about
            // twice that.
            row[4 * x + 0] = unpremultiply(uint8_t(word >> 16), a);
            row[4 * x + 1] = unpremultiply(uint8_t(word >> 8), a);
            row[4 * x + 2] = unpremultiply(uint8_t(word), a);
            row[4 * x + 3] = a;
        }
        png_write_row(png, row.data());
    }
    // Writes the closing chunk, without which the file would be incomplete, so it has to come
    // before the structures are destroyed.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Canvas snapshot_of(const std::string& file, size_t max_lines, const std::string& themes)
{
    std::ifstream in(file);
    std::string code, line;
    // A max_lines of 0 takes the whole file.
    for (size_t n = 0; (max_lines == 0 || n < max_lines) && std::getline(in, line); ++n)
        code += line + "\n";
    generator::config::TakeSnapshotParams params;
    params.mac_window_bar = true;
    params.watermark = "generator";
    params.code_font_family = "DejaVu Sans Mono";
    params.watermark_font_family = "DejaVu Sans";
    params.code = code;
    params.code_file_path = file;
    params.themes_folder = themes;
    params.fonts_folder = "/nonexistent";
    params.theme = "one-dark-pro";
    params.bg_theme = "default";
    params.file_path = "src/module.py";
    params.breadcrumbs_separator = " > ";
    params.has_breadcrumbs = true;
    params.start_line_number = 1;
    auto canvas = generator::take_snapshot(std::move(params));
    // Without a picture there is nothing to measure, so a failed snapshot ends the whole program
    // with status 1.
    if (!canvas) {
        std::fprintf(stderr, "snapshot failed: %s\n", canvas.error().message().c_str());
        std::exit(1);
    }
    return std::move(canvas).value();
}

// The Up-filtered rows of the whole canvas without the compressor: straight rows filtered (the
// Adaptive filter's way, and Up's before the one-pass kernels), and each one-pass kernel.
void rows_alone(const Canvas& canvas, int runs)
{
    uint32_t const width = canvas.width();
    size_t const row_bytes = size_t(width) * 4;
    // The output row has one byte more than the pixels, for the filter type that PNG puts in front
    // of each row.
    std::vector<uint8_t> previous(row_bytes), current(row_bytes), out(row_bytes + 1);
    double const two_pass = median_ms(runs, [&] {
        // PNG treats the row above the first as zeros. The buffer still holds a row of the run
        // before, so it is cleared in every run.
        std::fill(previous.begin(), previous.end(), 0);
        for (uint32_t y = 0; y < canvas.height(); ++y) {
            straight_row(
                canvas.data() + canvas.stride() * y, width, PixelLayout::CairoArgb32, current.data());
            filter_row(PngFilter::Up, previous.data(), current.data(), row_bytes, out.data());
            // The row just converted becomes the one above the next without a copy; the other
            // buffer is overwritten by the next straight_row.
            std::swap(previous, current);
        }
    });
    std::printf("  %-44s %8.1f ms\n", "rows alone: straight, then filtered Up", two_pass);
    for (RowKernel kernel : { RowKernel::Baseline, RowKernel::Avx2 }) {
        // A kernel this processor cannot run is left out and prints no line.
        if (!row_kernel_available(kernel))
            continue;
        double const one_pass = median_ms(runs, [&] {
            for (uint32_t y = 0; y < canvas.height(); ++y) {
                const uint8_t* row = canvas.data() + canvas.stride() * y;
                // The one-pass kernel takes both rows straight from the canvas, so no converted
                // row is kept between calls. The top row has none above it and passes null.
                up_filtered_row(y > 0 ? row - canvas.stride() : nullptr, row, width, PixelLayout::CairoArgb32,
                    out.data(), kernel);
            }
        });
        std::printf("  %-44s %8.1f ms\n",
            kernel == RowKernel::Avx2 ? "rows alone: Up in one pass, AVX2"
                                      : "rows alone: Up in one pass, SSE2",
            one_pass);
    }
}

void compare(const char* title, const Canvas& canvas, int runs)
{
    // Converting to double first keeps the product out of 32-bit arithmetic. For 3081 x 3741 it
    // gives 46.1 MB.
    double const raw_mb = double(canvas.width()) * canvas.height() * 4 / 1e6;
    std::printf("\n%s: %u x %u (%.1f MB raw), median of %d runs\n", title, canvas.width(), canvas.height(),
        raw_mb, runs);
    std::vector<uint8_t> reference;
    // This slow baseline gets a third of the runs but at least one: 5 runs give 1, 15 give 5. The
    // output of the last run stays in reference, whose size every variant below is divided by, so
    // this must come first.
    double const base = median_ms(std::max(1, runs / 3), [&] { reference = libpng_default(canvas); });
    std::printf("  %-44s %8.1f ms  %9zu bytes\n", "libpng defaults (adaptive filters, zlib 6)", base,
        reference.size());
    {
        uint32_t const rows = png_band_rows(canvas.width());
        // One buffer of a full band is reused for all bands, so its allocation stays outside the
        // timing.
        std::vector<uint8_t> band(canvas.stride() * rows);
        double const ms = median_ms(runs, [&] {
            for (uint32_t y = 0; y < canvas.height(); y += rows)
                canvas.render_rows(y, rows, band.data(), canvas.stride());
        });
        std::printf("  %-44s %8.1f ms\n", "drawing the bands alone", ms);
    }
    rows_alone(canvas, runs);
    struct Variant {
        const char* name;
        PngOptions options;
    };
    // A band_rows of 0 is what the variants without a stated band size pass, and 0 threads is what
    // the "helpers" entries pass.
    auto v = [](PngFilter f, PngCompressor c, int level, unsigned threads, uint32_t band_rows = 0) {
        PngOptions o;
        o.filter = f, o.compressor = c, o.level = level, o.threads = threads, o.band_rows = band_rows;
        return o;
    };
    using F = PngFilter;
    using C = PngCompressor;
    const Variant variants[] = {
        { "Up, igzip 1, 1 thread (the default)", v(F::Up, C::Isal, 1, 1) },
        { "Up, igzip 3, 1 thread", v(F::Up, C::Isal, 3, 1) },
        { "Up, zlib 6, 1 thread", v(F::Up, C::Zlib, 6, 1) },
        { "adaptive, igzip 1, 1 thread", v(F::Adaptive, C::Isal, 1, 1) },
        { "adaptive, igzip 2, 1 thread", v(F::Adaptive, C::Isal, 2, 1) },
        { "adaptive, igzip 3, 1 thread", v(F::Adaptive, C::Isal, 3, 1) },
        { "adaptive, zlib 1, 1 thread", v(F::Adaptive, C::Zlib, 1, 1) },
        { "adaptive, zlib 6, 1 thread", v(F::Adaptive, C::Zlib, 6, 1) },
        { "adaptive, zlib 9, 1 thread", v(F::Adaptive, C::Zlib, 9, 1) },
        { "adaptive, igzip 3, 1 thread, 64-row bands", v(F::Adaptive, C::Isal, 3, 1, 64) },
        { "adaptive, igzip 3, 1 thread, 1024-row bands", v(F::Adaptive, C::Isal, 3, 1, 1024) },
        { "Up, igzip 1, 2 threads", v(F::Up, C::Isal, 1, 2) },
        { "Up, igzip 1, 4 threads", v(F::Up, C::Isal, 1, 4) },
        { "Up, igzip 1, 8 threads", v(F::Up, C::Isal, 1, 8) },
        { "Up, igzip 1, helpers", v(F::Up, C::Isal, 1, 0) },
        { "adaptive, igzip 3, helpers", v(F::Adaptive, C::Isal, 3, 0) },
        { "adaptive, zlib 6, helpers", v(F::Adaptive, C::Zlib, 6, 0) },
    };
    for (const Variant& variant : variants) {
        std::vector<uint8_t> png;
        // Moving the result out of its wrapper keeps a copy of the bytes out of the timing. The
        // last run's file remains in png for the size printed below.
        double const ms
            = median_ms(runs, [&] { png = std::move(encode_png(canvas, variant.options)).value(); });
        std::printf("  %-44s %8.1f ms  %9zu bytes  %5.2fx libpng's size\n", variant.name, ms, png.size(),
            double(png.size()) / reference.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1, as median_ms needs at least one
    // run.
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string const themes = argc > 2 ? argv[2] : "themes";
    std::printf("Draw and encode (the time includes drawing the bands)\n");
    // The synthetic canvas needs no theme or source file, so its figures are printed before
    // snapshot_of can end the program.
    compare("synthetic 3081 x 3741", snapshot_like(3081, 3741), runs);
    compare(
        "40 lines", snapshot_of("/usr/lib/python3/dist-packages/pygments/lexers/other.py", 40, themes), runs);
    compare("503 lines", snapshot_of("/usr/lib/python3.11/email/utils.py", 0, themes), runs);
    return 0;
}
