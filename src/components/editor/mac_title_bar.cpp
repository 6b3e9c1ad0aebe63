/*
 * Draws three filled circles in a row and declares a fixed box that just encloses them; style and
 * draw_self both work from m_radius and the offsets in buttons.
 */
#include "components/editor/mac_title_bar.h"

namespace generator::components {

const MacTitleBar::Button MacTitleBar::buttons[3] = {
    { 0, { 0xFF / 255.0f, 0x5E / 255.0f, 0x57 / 255.0f, 1 } },
    { 25, { 0xFF / 255.0f, 0xBA / 255.0f, 0x2E / 255.0f, 1 } },
    { 50, { 0x2B / 255.0f, 0xC8 / 255.0f, 0x41 / 255.0f, 1 } },
};

RawComponentStyle MacTitleBar::style() const
{
    RawComponentStyle style;
    // 50 is the last button's offset, so the two must change together; with a radius of 6 the box
    // is 62 by 12.
    style.width = Size::fixed(50 + 2 * m_radius);
    style.height = Size::fixed(2 * m_radius);
    return style;
}

Result<void, RenderError> MacTitleBar::draw_self(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams position, const ComponentStyle&) const
{
    // The buttons touch the top and left edges of the bar's box.
    float cx = position.x + m_radius;
    float cy = position.y + m_radius;
    for (const Button& button : buttons) {
        canvas::Path path;
        path.circle(cx + button.offset, cy, m_radius);
        path.close();
        canvas.fill_path(path, button.color, context.scale_factor, canvas::FillRule::NonZero);
    }
    return {};
}

} // namespace generator::components
