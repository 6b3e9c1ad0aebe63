/*
 * Turns the highlighted line numbers of the settings into flags by line index, and the wraps of
 * the code into the row position of each line.
 */
#include "components/highlighted_lines.h"

#include <algorithm>

namespace generator::components {

std::vector<bool> highlighted_line_flags(const config::TakeSnapshotParams& params, size_t line_count)
{
    if (!params.highlight_lines || params.highlight_lines->empty() || line_count == 0)
        return {};
    std::vector<bool> flags(line_count, false);
    uint64_t const first = params.start_line_number.value_or(1);
    for (const config::LineRange& range : *params.highlight_lines) {
        // The conversion checked the numbers; lines outside the code are left out all the same.
        if (range.last < first)
            continue;
        // With first 10 and 5 lines, a range from 8 to 12 becomes indices 0 to 2. A range past the
        // end has from above to and sets nothing.
        uint64_t const from = std::max(range.first, first) - first;
        uint64_t const to = std::min<uint64_t>(range.last - first, line_count - 1);
        for (uint64_t i = from; i <= to; ++i)
            flags[size_t(i)] = true;
    }
    return flags;
}

std::vector<LineRows> line_rows(size_t line_count, const std::vector<CodeLayout::Wrap>& wraps)
{
    std::vector<LineRows> rows(line_count);
    auto wrap = wraps.begin();
    size_t row = 0;
    for (size_t i = 0; i < line_count; ++i) {
        rows[i].first_row = row;
        // One pass is enough, as the wraps come in line order; entries for lines past line_count
        // are never reached.
        for (; wrap != wraps.end() && wrap->line <= i; ++wrap)
            if (wrap->line == i)
                rows[i].rows += wrap->extra_rows;
        row += rows[i].rows;
    }
    return rows;
}

} // namespace generator::components
