// What the window's drop shadow costs: warm save_snapshot calls of a 40-line file with and without
// `shadow = true`, interleaved, median of each; and the shadow's own drawing on a canvas of that
// picture's size. Run it pinned to 1 and 2 CPUs as well (taskset -c 0, taskset -c 0,1).
//
//   bench_shadow [runs] [source file] [lines]   (default: 15 runs, the first 40 lines of src/text.cpp)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/shadow.h"
#include "components/rect.h"
#include "config.h"
#include "save.h"
#include "snapshot.h"

using Clock = std::chrono::steady_clock;
using namespace generator;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string first_lines(const std::string& path, size_t lines)
{
    std::ifstream in(path);
    std::string line, out;
    for (size_t i = 0; i < lines && std::getline(in, line); ++i)
        out += (i ? "\n" : "") + line;
    return out;
}

config::TakeSnapshotParams settings(const std::string& code, const std::string& save_path)
{
    config::TakeSnapshotParams p;
    p.mac_window_bar = true;
    p.watermark = "generator";
    p.code_font_family = "DejaVu Sans Mono";
    p.watermark_font_family = "DejaVu Sans";
    p.code = code;
    p.code_file_path = "text.cpp";
    p.save_path = save_path;
    p.themes_folder = GENERATOR_THEMES_DIR;
    p.fonts_folder = "/nonexistent";
    p.theme = "one-dark-pro";
    p.bg_theme = "default";
    p.file_path = "src/text.cpp";
    p.breadcrumbs_separator = " > ";
    p.has_breadcrumbs = true;
    p.start_line_number = 1;
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string const file = argc > 2 ? argv[2] : GENERATOR_SOURCE_DIR "/src/text.cpp";
    size_t const lines = argc > 3 ? size_t(std::atoi(argv[3])) : 40;
    std::string const code = first_lines(file, lines);
    std::string const out = "/tmp/bench_shadow.png";

    config::TakeSnapshotParams plain = settings(code, out);
    config::TakeSnapshotParams shaded = plain;
    shaded.shadow = config::ShadowSettings {};

    std::vector<double> plain_ms, shaded_ms;
    for (int i = 0; i < runs + 1; ++i) {
        for (int variant = 0; variant < 2; ++variant) {
            auto t0 = Clock::now();
            auto saved = save_snapshot(variant ? shaded : plain);
            auto t1 = Clock::now();
            if (!saved) {
                std::fprintf(stderr, "%s\n", saved.error().message.c_str());
                return 1;
            }
            if (i > 0) // the first round warms the caches
                (variant ? shaded_ms : plain_ms).push_back(ms(t1 - t0));
        }
    }

    // The shadow alone, on a canvas of the picture's size with the window where the picture has it.
    auto canvas = take_snapshot(plain);
    if (!canvas)
        return 1;
    uint32_t const width = canvas->width(), height = canvas->height();
    std::vector<double> draw_ms;
    for (int i = 0; i < runs + 1; ++i) {
        auto fresh = canvas::Canvas::create(width, height);
        if (!fresh)
            return 1;
        fresh->fill_with_color({ 0.5f, 0.4f, 0.6f, 1 });
        double const s = 3;
        canvas::RoundedBox window { 122 * s, 82 * s, width - 244 * s, height - (164 + 37) * s - 55 * s,
            16 * s };
        fresh->fill_path(
            components::Rect::outline(window.x / s, window.y / s, window.width / s, window.height / s, 16),
            components::Rect::kFillColor, s);
        canvas::RoundedBox shape = window;
        shape.y += 8 * s;
        canvas::Shadow shadow({ shape, window, 20 * s, { 0, 0, 0, 0.35f } });
        // As the stream composites it: on the calling thread, over pixels already drawn.
        std::vector<uint8_t> pixels(fresh->stride() * height);
        fresh->render_rows(0, height, pixels.data(), fresh->stride());
        auto t0 = Clock::now();
        shadow.draw_rows_into({ pixels.data(), fresh->stride(), 0, width, height, nullptr }, 0, height);
        auto t1 = Clock::now();
        if (i > 0)
            draw_ms.push_back(ms(t1 - t0));
    }

    // The difference of each round's pair, so that a machine whose speed drifts (other work on it)
    // shifts both calls alike.
    std::vector<double> differences;
    for (size_t i = 0; i < plain_ms.size(); ++i)
        differences.push_back(shaded_ms[i] - plain_ms[i]);
    double const a = median(plain_ms), b = median(shaded_ms), d = median(draw_ms), diff = median(differences);
    std::printf("%zu lines, %u x %u pixels, median of %d warm calls (ms): plain %.2f, shadow %.2f, "
                "difference %.2f (%.1f%% of the plain call); shadow drawing alone %.2f (%.1f%%)\n",
        lines, width, height, runs, a, b, diff, 100 * diff / a, d, 100 * d / a);
    return 0;
}
