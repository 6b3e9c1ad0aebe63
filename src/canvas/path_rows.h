#pragma once

// Where a filled path looks the same on many rows in a row: the window of a snapshot is two vertical
// edges over almost all of its height, so one row of it, drawn by Cairo, stands for thousands.

#include <cstdint>
#include <vector>

#include "canvas/canvas.h"

namespace generator::canvas {

// Pixel rows [first, first + rows).
struct RowRun {
    uint32_t first;
    uint32_t rows;
    bool operator==(const RowRun&) const = default;
};

// The maximal runs of at least two rows within [row_begin, row_end) over which the path (user units
// times scale = pixels) has the same coverage on every row: every edge that comes within a pixel of
// them is a vertical line running through all of them, so the scan converter sees the same edges at
// the same x on each row. Curves and slanted or horizontal edges, and a pixel around the ends of
// vertical ones, keep their rows out (a margin wider than Cairo's rounding to 1/256 pixel and its
// curve tolerance). Empty when the path holds a coordinate that is not finite.
std::vector<RowRun> repeating_rows(const Path& path, double scale, uint32_t row_begin, uint32_t row_end);

} // namespace generator::canvas
