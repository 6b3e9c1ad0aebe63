/*
 * Builds the padded number strings once, at creation, then measures and draws them in step with
 * the wraps of the code beside them. The wraps are read from the shared layout only when the
 * column is measured or drawn. The height in style(), the blank rows in text() and the span
 * lengths in draw_self must all count the same wraps, or the numbers drift away from their lines.
 */
#include "components/line_number.h"

#include <algorithm>

#include "components/highlighted_lines.h"
#include "stage_timing.h"

namespace generator::components {

LineNumber LineNumber::create(std::string_view code, std::optional<uint64_t> start, float line_height,
    std::shared_ptr<const CodeLayout> code_layout)
{
    LineNumber column;
    if (!start)
        return column;
    // One more than the newlines, so empty code still gets one number.
    uint64_t count = static_cast<uint64_t>(std::count(code.begin(), code.end(), '\n')) + 1;
    uint64_t first = *start;
    // Numbers wrap past the top of the range, as unsigned arithmetic does; only absurd starts get there.
    uint64_t last = first + count - 1;
    // The last number sets the width: 4 lines from 98 end at 101, so 98 and 99 are each padded
    // with one space.
    column.m_number_width = std::to_string(last).size();
    column.m_lines.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        std::string number = std::to_string(first + i);
        // When the numbers wrap past the top, the last can have fewer digits than the earlier
        // ones; without this check the unsigned subtraction below would underflow.
        if (number.size() < column.m_number_width)
            number.insert(0, column.m_number_width - number.size(), ' ');
        column.m_lines.push_back(std::move(number));
    }
    column.m_visible = true;
    column.m_line_height = line_height;
    column.m_code_layout = std::move(code_layout);
    return column;
}

RawComponentStyle LineNumber::style() const
{
    RawComponentStyle style;
    style.width = Size::fixed(static_cast<float>(m_number_width) * 9.05f);
    size_t rows = m_lines.size();
    // The wraps index the prepared code, the entries the code as given, so a wrap past the last
    // entry adds nothing. Three entries with one line taking 2 extra rows make 5 rows.
    if (m_code_layout)
        for (const CodeLayout::Wrap& wrap : m_code_layout->wraps())
            rows += wrap.line < m_lines.size() ? wrap.extra_rows : 0;
    style.height = Size::fixed(static_cast<float>(rows) * m_line_height);
    style.margin.right = 10.0f;
    return style;
}

Result<void, RenderError> LineNumber::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle& style) const
{
    const config::TakeSnapshotParams& params = *context.params;
    std::optional<FontRenderer> renderer;
    {
        timing::StageScope stage(timing::Stage::FontSystem);
        renderer.emplace(14.0f, m_line_height, context.scale_factor, params.fonts_folder);
    }
    auto colors = context.picture_colors();
    if (!colors)
        return make_error(std::move(colors).error());
    std::string joined = text();
    TextAttributes attributes;
    attributes.family = params.code_font_family;
    attributes.fallback = FamilyFallback::Monospace; // lines up with the code
    attributes.color = colors->line_number;
    std::vector<bool> highlighted = highlighted_line_flags(params, m_lines.size());
    if (highlighted.empty()) {
        renderer->draw_text(
            canvas, { TextSpan { joined, attributes } }, position.x, position.y, style.width, style.height);
        return {};
    }
    TextAttributes bright = attributes;
    bright.color = colors->highlighted_number;
    // Each entry starts a row of the joined text; the rows after a wrapped line's first are blank.
    std::vector<TextSpan> spans;
    std::vector<LineRows> rows
        = line_rows(m_lines.size(), m_code_layout ? m_code_layout->wraps() : no_wraps());
    std::string_view all = joined;
    size_t at = 0;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        // An entry takes its number and one newline per row: the blank rows' newlines plus the one
        // before the next number. A "7" with 2 extra rows has 3 rows and a length of 4. The last
        // entry has no number after it, so it takes whatever is left.
        size_t length = i + 1 < m_lines.size() ? m_lines[i].size() + rows[i].rows : all.size() - at;
        spans.push_back({ all.substr(at, length), highlighted[i] ? bright : attributes });
        at += length;
    }
    renderer->draw_text(canvas, std::move(spans), position.x, position.y, style.width, style.height);
    return {};
}

// Static, so that the returned reference stays valid and callers can choose between it and the
// layout's wraps without copying a vector.
const std::vector<CodeLayout::Wrap>& LineNumber::no_wraps()
{
    static const std::vector<CodeLayout::Wrap> none;
    return none;
}

std::string LineNumber::text() const
{
    const std::vector<CodeLayout::Wrap>& wraps = m_code_layout ? m_code_layout->wraps() : no_wraps();
    auto wrap = wraps.begin();
    std::string joined;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            joined.push_back('\n');
        joined.append(m_lines[i]);
        // The extra newlines follow the line's own number, leaving the rows below it blank: one
        // extra row on the first line gives "1", an empty row, then "2".
        for (; wrap != wraps.end() && wrap->line <= i; ++wrap)
            if (wrap->line == i)
                joined.append(wrap->extra_rows, '\n');
    }
    return joined;
}

} // namespace generator::components
