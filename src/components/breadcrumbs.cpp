#include "components/breadcrumbs.h"

#include "code.h"
#include "stage_timing.h"

namespace generator::components {

Breadcrumbs Breadcrumbs::from_path(
    std::string path, std::string separator, Visibility visibility, float line_height)
{
    std::string shown;
    shown.reserve(path.size());
    for (char c : path) {
        if (c == '/')
            shown.append(separator);
        else
            shown.push_back(c);
    }
    return Breadcrumbs(std::move(shown), line_height, visibility);
}

RawComponentStyle Breadcrumbs::style() const
{
    RawComponentStyle style;
    if (m_visibility == Visibility::Hidden)
        return style;
    TextSize size = calc_wh(m_path, 8.0f, m_line_height);
    style.width = Size::fixed(size.width);
    style.height = Size::fixed(size.height);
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
    TextAttributes attributes;
    attributes.family = params.code_font_family;
    attributes.color = color;
    // The box is one line tall whatever the measured height.
    renderer->draw_text(
        canvas, { TextSpan { m_path, attributes } }, position.x, position.y, style.width, m_line_height);
    return {};
}

} // namespace generator::components
