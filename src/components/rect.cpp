/*
 * Paints a rounded rectangle behind its children and insets them by 20 units on each side. style
 * sets no margin, so the outer size that draw_self receives is exactly the box to paint.
 */
#include "components/rect.h"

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
    // Each circle is centred on the inner corner of a cut, so one quarter of it rounds the corner
    // and the rest overlaps the body; an even-odd fill would turn that overlap into holes.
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
    canvas::Path path = outline(position.x, position.y, style.width, style.height, m_radius);
    canvas.fill_path(path, fill_color, context.scale_factor, canvas::FillRule::NonZero);
    return {};
}

} // namespace generator::components
