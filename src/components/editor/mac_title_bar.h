#pragma once

// The three coloured window buttons in the window's top-left corner; no title, no bar background.

#include "components/interface/component.h"

namespace generator::components {

class MacTitleBar final : public Component {
public:
    enum class Visibility { Hidden, Shown };

    MacTitleBar(float radius, Visibility visibility)
        : m_radius(radius)
        , m_visibility(visibility)
    {
    }

    std::span<const std::unique_ptr<Component>> children() const override { return {}; }
    bool render_condition() const override { return m_visibility == Visibility::Shown; }
    RawComponentStyle style() const override;
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

    struct Button {
        float offset; // of the centre along x, from the first centre
        canvas::Color color;
    };
    static const Button buttons[3];

private:
    float m_radius;
    Visibility m_visibility;
};

} // namespace generator::components
