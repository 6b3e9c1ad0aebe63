// The canvas stages of one warm snapshot on a fresh canvas each run, as save_snapshot pays them:
// creation, gradient, window path, title-bar buttons, PNG encoding; median of the runs.
//
// Usage: bench_stages [runs] [width height]   (default 3081 x 3321, a 40-line snapshot)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/png.h"
#include "components/rect.h"

using namespace generator::canvas;
namespace components = generator::components;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<GradientStop> kDefaultTheme = {
    { 0.0f, { 0x3A / 255.f, 0x1C / 255.f, 0x71 / 255.f, 1 } },
    { 0.5f, { 0xD7 / 255.f, 0x6D / 255.f, 0x77 / 255.f, 1 } },
    { 0.95f, { 0xFF / 255.f, 0xAF / 255.f, 0x7B / 255.f, 1 } },
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv)
{
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The size is taken only as a pair: with a width but no height, both defaults apply.
    uint32_t const width = argc > 3 ? uint32_t(std::atoi(argv[2])) : 3081;
    uint32_t const height = argc > 3 ? uint32_t(std::atoi(argv[3])) : 3321;
    // The order must match the names below and the time marks in the loop, since all are indexed
    // by the same numbers. Count comes last and gives the number of stages.
    enum { Create, Gradient, Window, Buttons, Png, Release, Count };
    const char* names[Count] = { "create", "gradient", "window", "buttons", "png", "release" };
    std::vector<std::vector<double>> times(Count);
    std::vector<double> totals;
    Color const window_color { 0x28 / 255.f, 0x2C / 255.f, 0x34 / 255.f, 237 / 255.f };
    for (int i = 0; i < runs + 1; ++i) {
        auto t0 = Clock::now();
        auto created = Canvas::create(width, height);
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().c_str());
            return 1;
        }
        Canvas canvas = std::move(created).value();
        auto t1 = Clock::now();
        canvas.fill_with_linear_gradient(kDefaultTheme);
        auto t2 = Clock::now();
        // The outline is in units of three pixels. By default it measures 3081 / 3 - 244 = 783 by
        // 3321 / 3 - 164 = 943 units, drawn as 2349 x 2829 pixels.
        canvas.fill_path(
            components::Rect::outline(122, 82, width / 3.0 - 244, height / 3.0 - 164, 16), window_color, 3.0);
        auto t3 = Clock::now();
        for (int b = 0; b < 3; ++b) {
            Path button;
            // The centres lie at 150, 175 and 200 units, which is 450, 525 and 600 pixels.
            button.circle(150 + 25 * b, 110, 8);
            button.close();
            canvas.fill_path(button, { 1, 0.4f, 0.3f, 1 }, 3.0);
        }
        auto t4 = Clock::now();
        auto png = encode_png(canvas);
        auto t5 = Clock::now();
        {
            // The canvas moves into a variable that ends with this block, so its destruction falls
            // between t5 and t6. The encoded png lives on to the end of the round and is not part
            // of the release time.
            auto released = std::move(canvas);
        }
        auto t6 = Clock::now();
        if (i == 0)
            continue; // the first run pays for the process's first touch of memory
        Clock::time_point marks[] = { t0, t1, t2, t3, t4, t5, t6 };
        // Stage s runs from mark s to mark s + 1, so there is one mark more than there are stages.
        for (int s = 0; s < Count; ++s)
            times[s].push_back(ms(marks[s + 1] - marks[s]));
        totals.push_back(ms(t6 - t0));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("canvas %u x %u, median of %d fresh-canvas runs (ms):", width, height, runs);
    for (int s = 0; s < Count; ++s)
        std::printf(" %s %.2f", names[s], median(times[s]));
    // This is the median of whole rounds, which need not equal the sum of the stage medians.
    std::printf(" | total %.2f\n", median(totals));
    return 0;
}
