#pragma once

// The window: a dark, slightly translucent rounded rectangle holding the title bar, the path line
// and the code block, stacked in a column 20 units inside its edges; its colour may follow the
// settings, and a drop shadow may be drawn beneath it first.

#include "canvas/shadow.h"
#include "components/interface/component.h"

namespace generator::components {

class Rect final : public Component {
public:
    Rect(float radius, Children children)
        : m_children(std::move(children))
        , m_radius(radius)
    {
    }

    std::span<const std::unique_ptr<Component>> children() const override { return m_children; }
    RawComponentStyle style() const override;
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

    // The window's outline in layout units: the box with an r x r square cut from each corner, plus
    // a circle in each cut. Filled with the non-zero rule (all figures clockwise) their union is the
    // rounded rectangle, painted once.
    static canvas::Path outline(double x, double y, double w, double h, double r);

    // #282C34 at alpha 237: the background shows through faintly, whatever the syntax theme. The
    // colour the window takes without window_color (PictureColors::window).
    static constexpr canvas::Color kFillColor { 40 / 255.0f, 44 / 255.0f, 52 / 255.0f, 237 / 255.0f };

    // The shadow of the window at `position` with `style` (layout units), in canvas pixels; fails
    // with InvalidHexColor for a bad colour.
    Result<canvas::ShadowLook, RenderError> shadow_of(const config::ShadowSettings& settings,
        RenderParams position, const ComponentStyle& style, float scale) const;

private:
    Children m_children;
    float m_radius;
};

} // namespace generator::components
