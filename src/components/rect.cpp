/*
 * Paints the window as a filled box with rounded corners, with a shadow around it when the
 * settings ask for one. The outline stays in layout units and is handed to the fill with the
 * scale, while shadow_of multiplies its geometry into pixels itself. Both colours are resolved
 * before the first fill, so a colour error leaves nothing of the window painted.
 */
#include "components/rect.h"

#include <optional>

#include "color.h"

namespace generator::components {

RawComponentStyle Rect::style() const
{
    RawComponentStyle style;
    style.padding = { 20, 20, 20, 20 };
    style.align = ComponentAlign::Column;
    return style;
}

// A cross-shaped polygon that leaves out an r x r square at each corner, plus four circles that
// round those corners. At 100 x 60 with r 12 the circle centres lie 12 and 88 across, 12 and 48
// down. The circles overlap the cross, so an even-odd fill would leave holes there. r must be at
// most half of w and of h, or the sides cross.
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
    std::optional<canvas::ShadowLook> shadow;
    if (context.params && context.params->shadow) {
        auto look = shadow_of(*context.params->shadow, position, style, context.scale_factor);
        if (!look)
            return make_error(std::move(look).error());
        shadow = *look;
    }
    canvas::Path path = outline(position.x, position.y, style.width, style.height, m_radius);
    canvas.fill_path(path, colors->window, context.scale_factor, canvas::FillRule::NonZero);
    // After the window, which it leaves alone: the background and the window are then filled in one
    // pass as without a shadow, and the shadow touches only the pixels around the window.
    if (shadow)
        canvas::Shadow(*shadow).draw(canvas);
    return {};
}

Result<canvas::ShadowLook, RenderError> Rect::shadow_of(const config::ShadowSettings& settings,
    RenderParams position, const ComponentStyle& style, float scale) const
{
    auto color = rgba_color_from_hex(settings.color);
    if (!color)
        return make_error(std::move(color).error());
    double const s = scale;
    canvas::RoundedBox const window { position.x * s, position.y * s, style.width * s, style.height * s,
        m_radius * s };
    // The shadow has the window's size and corners, moved only vertically: at scale 3, a window at
    // y 10 with offset_y 5 lies at pixel 30 and its shadow at 45. The unmoved window goes along so
    // that the shadow can spare it.
    canvas::RoundedBox shape = window;
    shape.y += double(settings.offset_y) * s;
    return canvas::ShadowLook { shape, window, double(settings.blur) * s, color->to_canvas() };
}

} // namespace generator::components
