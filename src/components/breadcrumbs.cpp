/*
 * Swaps the slashes of a path for a separator, sizes the resulting line and draws it. from_path
 * rewrites the text once; style takes its box from measured, which keeps its first result, and
 * draw_self reads the row count from the same result, so the box and the drawing agree on
 * wrapping. That result and the fonts made on demand are mutable members set from const methods
 * without a lock, so calls on one object must not overlap.
 */
#include "components/breadcrumbs.h"

#include <algorithm>
#include <cmath>

#include "code.h"
#include "components/editor/code.h"
#include "display_columns.h"

namespace generator::components {

Breadcrumbs Breadcrumbs::from_path(std::string path, std::string separator, Visibility visibility,
    float line_height, std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor,
    std::shared_ptr<PictureFonts> fonts)
{
    std::string shown;
    shown.reserve(path.size());
    for (char c : path) {
        if (c == '/')
            shown.append(separator);
        else
            shown.push_back(c);
    }
    return Breadcrumbs(
        std::move(shown), line_height, visibility, std::move(params), scale_factor, std::move(fonts));
}

namespace {

    TextAttributes attributes_of(const config::TakeSnapshotParams& params)
    {
        TextAttributes attributes;
        attributes.family = params.code_font_family;
        attributes.fallback = FamilyFallback::Monospace; // the code's font, also when it is missing
        attributes.color = Breadcrumbs::kColor;
        return attributes;
    }

} // namespace

const Breadcrumbs::Measured& Breadcrumbs::measured() const
{
    if (m_measured)
        return *m_measured;
    float const cap = max_text_width_at(m_scale_factor);
    TextSize by_bytes = calc_wh(m_path, 8.0f, m_line_height);
    Measured m { { by_bytes.width, by_bytes.height } };
    std::vector<uint32_t> rows; // per "\n" line, in the capped box
    // The column measure taken above stays the minimum width; the font can only widen it. An empty
    // path has nothing to draw and keeps that measure.
    if (m_params && !m_path.empty()) {
        if (!m_fonts)
            m_fonts = std::make_shared<PictureFonts>(m_params->fonts_folder);
        FontRenderer renderer(12.0f, m_line_height, m_scale_factor, m_fonts->get());
        float drawn = 0;
        for (const FontRenderer::LineMeasure& line :
            renderer.measure_lines({ TextSpan { m_path, attributes_of(*m_params) } }, cap)) {
            drawn = std::max(drawn, line.width);
            rows.push_back(line.rows);
        }
        // One pixel of slack, as for the code: the box reaches the text engine in pixels.
        if (drawn > m.size.width)
            m.size.width = drawn + 1.0f / m_scale_factor;
    } else if (m.size.width > cap) {
        // No font to ask: the column measure says how many rows of the cap a line fills.
        for (size_t begin = 0; begin <= m_path.size();) {
            // On the last line find returns npos, which min turns into the path's size; begin then
            // becomes size + 1 and ends the loop.
            size_t end = std::min(m_path.find('\n', begin), m_path.size());
            // If the cap were 800, a line of 250 columns would need 2000 / 800 = 2.5, so 3 rows.
            // An empty line still fills one, which keeps r - 1 below from wrapping around.
            rows.push_back(std::max<uint32_t>(1,
                uint32_t(std::ceil(float(display_columns(std::string_view(m_path).substr(begin, end - begin)))
                    * 8.0f / cap))));
            begin = end + 1;
        }
    }
    // calc_wh has already counted one row per line, so only the extra ones are added: lines of 3
    // and 1 rows add two line heights. Within the cap, first_line_rows keeps its default of 1.
    if (m.size.width > cap) {
        m.size.width = cap;
        for (uint32_t r : rows)
            m.size.height += float(r - 1) * m_line_height;
        m.first_line_rows = rows.empty() ? 1 : rows.front();
    }
    m_measured = m;
    return *m_measured;
}

RawComponentStyle Breadcrumbs::style() const
{
    RawComponentStyle style;
    // Returning before measured() means that a hidden path loads no fonts and measures nothing.
    if (m_visibility == Visibility::Hidden)
        return style;
    const Measured& m = measured();
    style.width = Size::fixed(m.size.width);
    style.height = Size::fixed(m.size.height);
    style.margin.top = 5.0f;
    return style;
}

Result<void, RenderError> Breadcrumbs::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle& style) const
{
    if (m_visibility == Visibility::Hidden)
        return {};
    const config::TakeSnapshotParams& params = *context.params;
    // The box holds the first line of the path, with the rows it wraps onto, whatever the measured
    // height.
    auto colors = context.picture_colors();
    if (!colors)
        return make_error(std::move(colors).error());
    TextAttributes attributes = attributes_of(params);
    // The colour from attributes_of serves for measuring only; what is drawn takes the path colour
    // of the picture.
    attributes.color = colors->path;
    FontRenderer renderer(12.0f, m_line_height, context.scale_factor, context.picture_fonts()->get());
    // A first line that wraps onto 3 rows gets a box three line heights high; further lines of the
    // path are not counted in it.
    renderer.draw_text(canvas, { TextSpan { m_path, attributes } }, position.x, position.y, style.width,
        m_line_height * float(measured().first_line_rows));
    return {};
}

} // namespace generator::components
