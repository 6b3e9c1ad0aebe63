#pragma once

// Paints the whole canvas (the root's border included) with a named left-to-right gradient or
// the caller's solid colour; holds the window and the watermark, stacked in a column.

#include "components/interface/component.h"

namespace generator::components {

class Background final : public Component {
public:
    explicit Background(Children children)
        : m_children(std::move(children))
    {
    }

    std::span<const std::unique_ptr<Component>> children() const override { return m_children; }
    RawComponentStyle style() const override;
    // Solid bg_color when present (then bg_theme is not looked at), else the bg_theme gradient.
    // Fails with InvalidHexColor or UnknownBackgroundTheme.
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

private:
    Children m_children;
};

// The stops of a named gradient theme, or nothing for an unknown name (matched byte for byte).
std::optional<std::vector<canvas::GradientStop>> background_theme_stops(std::string_view name);

} // namespace generator::components
