#include "components/watermark.h"

#include "text.h"

namespace generator::components {

RawComponentStyle Watermark::style() const
{
    RawComponentStyle style;
    if (!m_text.empty()) {
        style.margin.top = 15.0f;
        style.margin.bottom = 22.0f;
    }
    return style;
}

Result<void, RenderError> Watermark::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle&) const
{
    const config::TakeSnapshotParams& params = *context.params;
    if (params.watermark.empty())
        return {};
    FontRenderer renderer(20.0f, 20.0f, context.scale_factor, context.picture_fonts()->get());
    TextAttributes attributes;
    attributes.family = params.watermark_font_family; // no colour: opaque white
    // A box as wide as the canvas centres the line across it, whatever this component's x.
    renderer.draw_line(params.watermark, attributes, TextAlign::Center, canvas, 0.0f, position.y,
        static_cast<float>(canvas.width()), static_cast<float>(canvas.height()));
    return {};
}

} // namespace generator::components
