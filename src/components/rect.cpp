#include "components/rect.h"

#include "color.h"

namespace generator::components {

RawComponentStyle Rect::style() const
{
    RawComponentStyle style;
    style.padding = { 20, 20, 20, 20 };
    style.align = ComponentAlign::Column;
    return style;
}

canvas::Path Rect::outline(double x, double y, double w, double h, double r)
{
    canvas::Path path;
    path.move_to(x + r, y);
    path.line_to(x + w - r, y);
    path.line_to(x + w - r, y + r);
    path.line_to(x + w, y + r);
    path.line_to(x + w, y + h - r);
    path.line_to(x + w - r, y + h - r);
    path.line_to(x + w - r, y + h);
    path.line_to(x + r, y + h);
    path.line_to(x + r, y + h - r);
    path.line_to(x, y + h - r);
    path.line_to(x, y + r);
    path.line_to(x + r, y + r);
    path.line_to(x + r, y);
    path.line_to(x + w - r, y);
    path.circle(x + w - r, y + h - r, r);
    path.circle(x + w - r, y + r, r);
    path.circle(x + r, y + r, r);
    path.circle(x + r, y + h - r, r);
    path.close();
    return path;
}

Result<void, RenderError> Rect::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle& style) const
{
    auto colors = context.picture_colors();
    if (!colors)
        return make_error(std::move(colors).error());
    if (context.params && context.params->shadow) {
        auto shadow = shadow_of(*context.params->shadow, position, style, context.scale_factor);
        if (!shadow)
            return make_error(std::move(shadow).error());
        canvas::Shadow(*shadow).draw(canvas);
    }
    canvas::Path path = outline(position.x, position.y, style.width, style.height, m_radius);
    canvas.fill_path(path, colors->window, context.scale_factor, canvas::FillRule::NonZero);
    return {};
}

Result<canvas::ShadowSpec, RenderError> Rect::shadow_of(const config::ShadowSettings& settings,
    RenderParams position, const ComponentStyle& style, float scale) const
{
    auto color = rgba_color_from_hex(settings.color);
    if (!color)
        return make_error(std::move(color).error());
    double const s = scale;
    canvas::RoundedBox const window { position.x * s, position.y * s, style.width * s, style.height * s,
        m_radius * s };
    canvas::RoundedBox shape = window;
    shape.y += double(settings.offset_y) * s;
    return canvas::ShadowSpec { shape, window, double(settings.blur) * s, color->to_canvas() };
}

} // namespace generator::components
