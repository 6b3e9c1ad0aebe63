#include "canvas/path_rows.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace generator::canvas {

namespace {

    // Rows [begin, end) that an edge may make differ, as doubles until clamped.
    struct Busy {
        double begin;
        double end;
    };

    void mark(std::vector<Busy>& busy, double y0, double y1, double scale)
    {
        double const a = std::min(y0 * scale, y1 * scale), b = std::max(y0 * scale, y1 * scale);
        busy.push_back({ std::floor(a) - 1, std::ceil(b) + 1 });
    }

} // namespace

std::vector<RowRun> repeating_rows(const Path& path, double scale, uint32_t row_begin, uint32_t row_end)
{
    if (!std::isfinite(scale))
        return {};
    std::vector<Busy> busy;
    bool has_point = false;
    double cx = 0, cy = 0; // current point
    double sx = 0, sy = 0; // start of the current figure
    auto segment_to = [&](double x, double y) {
        if (x == cx) {
            // A vertical edge: only the rows around its ends change.
            mark(busy, cy, cy, scale);
            mark(busy, y, y, scale);
        } else {
            mark(busy, cy, y, scale);
        }
        cx = x, cy = y;
    };
    for (const Path::Op& op : path.ops()) {
        if (!std::isfinite(op.x) || !std::isfinite(op.y) || !std::isfinite(op.radius))
            return {};
        switch (op.kind) {
        case Path::Op::Kind::MoveTo:
            cx = sx = op.x, cy = sy = op.y;
            has_point = true;
            break;
        case Path::Op::Kind::LineTo:
            if (!has_point) { // Cairo takes a line without a current point as a move
                cx = sx = op.x, cy = sy = op.y;
                has_point = true;
            } else {
                segment_to(op.x, op.y);
            }
            break;
        case Path::Op::Kind::Circle:
            mark(busy, op.y - std::abs(op.radius), op.y + std::abs(op.radius), scale);
            // The closed circle leaves the current point at its start, angle 0.
            cx = sx = op.x + op.radius, cy = sy = op.y;
            has_point = true;
            break;
        case Path::Op::Kind::Close:
            if (has_point)
                segment_to(sx, sy);
            break;
        }
    }

    std::sort(busy.begin(), busy.end(), [](const Busy& a, const Busy& b) { return a.begin < b.begin; });
    std::vector<RowRun> runs;
    double free_from = row_begin;
    auto add_run = [&](double begin, double end) {
        begin = std::max(begin, double(row_begin));
        end = std::min(end, double(row_end));
        if (end - begin >= 2)
            runs.push_back({ uint32_t(begin), uint32_t(end - begin) });
    };
    for (const Busy& b : busy) {
        if (b.begin > free_from)
            add_run(free_from, b.begin);
        free_from = std::max(free_from, b.end);
        if (free_from >= row_end)
            break;
    }
    add_run(free_from, row_end);
    return runs;
}

} // namespace generator::canvas
