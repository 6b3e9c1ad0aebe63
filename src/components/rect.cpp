#include "components/rect.h"

namespace generator::components {

RawComponentStyle Rect::style() const
{
    RawComponentStyle style;
    style.padding = { 20, 20, 20, 20 };
    style.align = ComponentAlign::Column;
    return style;
}

Result<void, RenderError> Rect::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle& style) const
{
    double x = position.x, y = position.y, w = style.width, h = style.height, r = m_radius;
    // The box with an r x r square cut from each corner, plus a circle in each cut: filled with
    // the non-zero rule (all figures clockwise) their union is the rounded rectangle, painted once.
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
    canvas.fill_path(path, fill_color, context.scale_factor, canvas::FillRule::NonZero);
    return {};
}

} // namespace generator::components
