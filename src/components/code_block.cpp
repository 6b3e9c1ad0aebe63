/*
 * Paints the bands behind highlighted lines. draw_self combines the flag of each line with the
 * wraps of the code layout, gathers one rectangle per run of flagged neighbours in a single path
 * and fills that path once. Without settings, a layout or flags it succeeds and draws nothing.
 */
#include "components/code_block.h"

#include "components/highlighted_lines.h"

namespace generator::components {

RawComponentStyle CodeBlock::style() const
{
    RawComponentStyle style;
    style.margin.top = 10.0f;
    return style;
}

Result<void, RenderError> CodeBlock::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle& style) const
{
    if (!context.params || !m_code_layout)
        return {};
    std::vector<bool> highlighted = highlighted_line_flags(*context.params, size_t(m_line_count));
    if (highlighted.empty())
        return {};
    auto colors = context.picture_colors();
    if (!colors)
        return make_error(std::move(colors).error());
    float const line_height = m_code_layout->line_height();
    std::vector<LineRows> rows = line_rows(highlighted.size(), m_code_layout->wraps());
    canvas::Path bands;
    for (size_t i = 0; i < highlighted.size(); ++i) {
        if (!highlighted[i])
            continue;
        // Neighbouring highlighted lines make one band, without a seam between them.
        size_t last = i;
        while (last + 1 < highlighted.size() && highlighted[last + 1])
            ++last;
        double const x0 = position.x, x1 = double(position.x) + style.width;
        // With a line height of 20, a run from first_row 2 to a last line at first_row 3 with one
        // row spans 40 to 80 below position.y.
        double const y0 = position.y + double(rows[i].first_row) * line_height;
        double const y1 = position.y + double(rows[last].first_row + rows[last].rows) * line_height;
        bands.move_to(x0, y0);
        bands.line_to(x1, y0);
        bands.line_to(x1, y1);
        bands.line_to(x0, y1);
        bands.close();
        // The loop's own increment then moves on to the line after the run.
        i = last;
    }
    canvas.fill_path(bands, colors->band, context.scale_factor, canvas::FillRule::NonZero);
    return {};
}

} // namespace generator::components
