#include "components/breadcrumbs.h"

#include "code.h"
#include "stage_timing.h"

namespace generator::components {

Breadcrumbs Breadcrumbs::from_path(std::string path, std::string separator, Visibility visibility,
    float line_height, std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor)
{
    std::string shown;
    shown.reserve(path.size());
    for (char c : path) {
        if (c == '/')
            shown.append(separator);
        else
            shown.push_back(c);
    }
    return Breadcrumbs(std::move(shown), line_height, visibility, std::move(params), scale_factor);
}

namespace {

    TextAttributes attributes_of(const config::TakeSnapshotParams& params)
    {
        TextAttributes attributes;
        attributes.family = params.code_font_family;
        attributes.color = Breadcrumbs::color;
        return attributes;
    }

} // namespace

RawComponentStyle Breadcrumbs::style() const
{
    RawComponentStyle style;
    if (m_visibility == Visibility::Hidden)
        return style;
    if (!m_size) {
        TextSize measured = calc_wh(m_path, 8.0f, m_line_height);
        Dimensions size { measured.width, measured.height };
        if (m_params && !m_path.empty()) {
            std::optional<FontRenderer> renderer;
            {
                timing::StageScope stage(timing::Stage::FontSystem);
                renderer.emplace(12.0f, m_line_height, m_scale_factor, m_params->fonts_folder);
            }
            float drawn = renderer->measure_width({ TextSpan { m_path, attributes_of(*m_params) } });
            // One pixel of slack, as for the code: the box reaches the text engine in pixels.
            if (drawn > size.width)
                size.width = drawn + 1.0f / m_scale_factor;
        }
        m_size = size;
    }
    style.width = Size::fixed(m_size->width);
    style.height = Size::fixed(m_size->height);
    style.margin.top = 5.0f;
    return style;
}

Result<void, RenderError> Breadcrumbs::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle& style) const
{
    if (m_visibility == Visibility::Hidden)
        return {};
    const config::TakeSnapshotParams& params = *context.params;
    std::optional<FontRenderer> renderer;
    {
        timing::StageScope stage(timing::Stage::FontSystem);
        renderer.emplace(12.0f, m_line_height, context.scale_factor, params.fonts_folder);
    }
    // The box is one line tall whatever the measured height.
    renderer->draw_text(canvas, { TextSpan { m_path, attributes_of(params) } }, position.x, position.y,
        style.width, m_line_height);
    return {};
}

} // namespace generator::components
