#pragma once

// The caller's watermark: one line centred across the whole canvas, below the window. An empty
// text takes no space and draws nothing.

#include <string>

#include "components/interface/component.h"

namespace generator::components {

class Watermark final : public Component {
public:
    explicit Watermark(std::string text)
        : m_text(std::move(text))
    {
    }

    std::span<const std::unique_ptr<Component>> children() const override { return {}; }
    // Margin top 15 and bottom 22 with a text (outer height 37), no spacing without.
    RawComponentStyle style() const override;
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

private:
    std::string m_text;
};

} // namespace generator::components
