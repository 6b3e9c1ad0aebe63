/*
 * Splits the cost of encoding one snapshot into drawing and the rest. The snapshot is taken once;
 * its base and kept rows are then timed band by band, and after that encode_png runs on the same
 * canvas while a phase callback adds up the drawing time. Each part prints three rounds. The
 * themes path is relative, so the program has to start in the folder that holds build.
 */
#include "canvas/png.h"
#include "config.h"
#include "snapshot.h"
#include <chrono>
#include <cstdio>
#include <fstream>
using namespace generator;
int main(int argc, char** argv)
{
    std::ifstream in("/usr/lib/python3.11/email/utils.py");
    std::string code, line;
    while (std::getline(in, line))
        code += line + "\n";
    config::TakeSnapshotParams p;
    p.mac_window_bar = true;
    p.watermark = "g";
    p.code_font_family = "DejaVu Sans Mono";
    p.watermark_font_family = "DejaVu Sans";
    p.code = code;
    p.code_file_path = "a.py";
    p.themes_folder = "build/themes";
    p.fonts_folder = "/nonexistent";
    p.theme = "one-dark-pro";
    p.bg_theme = "default";
    p.file_path = "a.py";
    p.breadcrumbs_separator = "/";
    p.has_breadcrumbs = false;
    p.start_line_number = 1;
    auto c = take_snapshot(p);
    unsigned threads = argc > 1 ? atoi(argv[1]) : 8;
    uint32_t const band_rows = argc > 2 ? uint32_t(atoi(argv[2])) : 0;
    {
        canvas::PngOptions sized;
        sized.band_rows = band_rows;
        // The band size asked for goes to this call and to the encoder below, so both parts work
        // from the same setting.
        uint32_t const rows = canvas::png_band_rows(c->width(), sized);
        std::vector<uint8_t> band(c->stride() * rows);
        for (int r = 0; r < 3; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            for (uint32_t y = 0; y < c->height(); y += rows)
                c->render_base_rows(y, rows, band.data(), c->stride());
            auto t1 = std::chrono::steady_clock::now();
            for (uint32_t y = 0; y < c->height(); y += rows)
                c->render_kept_rows(y, rows, band.data(), c->stride());
            auto t2 = std::chrono::steady_clock::now();
            std::printf("base %.1f ms, kept %.1f ms\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
    }
    for (int r = 0; r < 3; ++r) {
        canvas::PngOptions o;
        o.threads = threads;
        o.band_rows = band_rows;
        double draw = 0;
        auto since = std::chrono::steady_clock::now();
        bool drawing = false;
        // Each call closes the interval since the previous one and counts it if that was a drawing
        // phase. With Drawing at 10 ms, another phase at 14, Drawing at 20 and another at 23, draw
        // becomes 4 + 3 = 7. Time after the last call is not added.
        o.on_phase = [&](canvas::StreamPhase ph) {
            auto now = std::chrono::steady_clock::now();
            if (drawing)
                draw += std::chrono::duration<double, std::milli>(now - since).count();
            drawing = ph == canvas::StreamPhase::Drawing;
            since = now;
        };
        auto t0 = std::chrono::steady_clock::now();
        auto png = canvas::encode_png(*c, o);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("threads %u: %.1f ms (drawing %.1f) %zu\n", threads,
            std::chrono::duration<double, std::milli>(t1 - t0).count(), draw, png->size());
    }
}
