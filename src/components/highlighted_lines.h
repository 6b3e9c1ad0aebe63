#pragma once

// Which of the code's lines highlight_lines names, and where their rows lie.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/editor/code.h"
#include "config.h"

namespace generator::components {

// One flag per line of the code as the picture numbers it ("\n"-separated, from start_line_number
// or 1); empty when highlight_lines is absent or names no line.
std::vector<bool> highlighted_line_flags(const config::TakeSnapshotParams& params, size_t line_count);

struct LineRows {
    size_t first_row = 0; // rows above the line's first
    size_t rows = 1;
    bool operator==(const LineRows&) const = default;
};

// The rows of each of line_count lines when `wraps` (in line order) give some lines extra rows.
std::vector<LineRows> line_rows(size_t line_count, const std::vector<CodeLayout::Wrap>& wraps);

} // namespace generator::components
