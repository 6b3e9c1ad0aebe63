// Text drawing: 50 lines of highlighted code (several coloured spans a line) at the code metrics
// (15 / 20 units, scale 3) on a 3081 x 3741 canvas. Prints the first call (font system built), warm
// calls on the cached font system, and calls that build a fresh font system each time.
//
// Usage: bench_text [runs] [fonts_folder]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "text.h"

using namespace generator;

namespace {

double ms_of(const std::function<void()>& work)
{
    auto const start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median_ms(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(ms_of(work));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string const folder = argc > 2 ? argv[2] : "";

    // Token-sized spans, as the highlighter hands them over.
    const char* words[]
        = { "static", " ", "int", " ", "compare", "(", "const", " ", "void", "*", " a", ", ", "const", " ",
              "void", "*", " b", ") ", "{", " ", "return", " ", "strcmp", "(a, b);", " // ", "sort by name" };
    const TextColor colours[] = { { 198, 120, 221, 255 }, { 171, 178, 191, 255 }, { 229, 192, 123, 255 },
        { 97, 175, 239, 255 }, { 152, 195, 121, 255 }, { 92, 99, 112, 255 } };
    std::vector<TextSpan> spans;
    for (int line = 0; line < 50; ++line) {
        for (size_t w = 0; w < std::size(words); ++w) {
            TextSpan span;
            span.text = words[w];
            span.attributes.family = "DejaVu Sans Mono";
            span.attributes.color = colours[(w + line) % std::size(colours)];
            span.attributes.weight = w % 7 == 0 ? 700 : 400;
            spans.push_back(span);
        }
        TextSpan feed;
        feed.text = "\n";
        spans.push_back(feed);
    }

    canvas::Canvas canvas = std::move(canvas::Canvas::create(3081, 3741)).value();
    // Touch every page first: the first touch of fresh memory is the canvas's cost, not the text's.
    canvas.fill_with_color({ 0.1f, 0.1f, 0.1f, argc > 3 ? float(std::atof(argv[3])) : 1.0f });
    auto draw = [&](canvas::FontCache cache) {
        FontRenderer renderer(15, 20, 3, folder, cache);
        renderer.draw_text(canvas, spans, 160, 140, 700, 1000);
    };
    double const first = ms_of([&] { draw(canvas::FontCache::Shared); });
    double const warm = median_ms(runs, [&] { draw(canvas::FontCache::Shared); });
    double const fresh = median_ms(std::max(1, runs / 3), [&] { draw(canvas::FontCache::Fresh); });
    double const layout_only = median_ms(runs, [&] {
        FontRenderer renderer(15, 20, 3, folder);
        (void)renderer.measure_width(spans);
    });
    std::printf("50 lines, %zu spans, median of %d runs\n", spans.size(), runs);
    std::printf("%-44s %8.2f ms\n", "first call (font system built)", first);
    std::printf("%-44s %8.2f ms\n", "warm, cached font system", warm);
    std::printf("%-44s %8.2f ms\n", "fresh font system every call", fresh);
    std::printf("%-44s %8.2f ms\n", "layout only (measure_width), warm", layout_only);
    return 0;
}
