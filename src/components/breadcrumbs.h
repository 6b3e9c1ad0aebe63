#pragma once

// The optional line showing the code's file path, its "/" replaced by the caller's separator.
// Always in the tree; when not shown it takes no space and draws nothing.

#include <string>

#include "components/interface/component.h"
#include "text.h"

namespace generator::components {

class Breadcrumbs final : public Component {
public:
    enum class Visibility { Hidden, Shown };

    // Every "/" becomes `separator`, inserted literally; nothing else changes.
    static Breadcrumbs from_path(
        std::string path, std::string separator, Visibility visibility, float line_height);

    std::span<const std::unique_ptr<Component>> children() const override { return {}; }
    // Shown: Fixed(calc_wh at 8.0 per byte), margin top 5. Hidden: Dynamic, no spacing (0 x 0).
    RawComponentStyle style() const override;
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

    const std::string& path() const { return m_path; }

    static constexpr TextColor color { 0x80, 0x84, 0x8B, 0xFF };

private:
    Breadcrumbs(std::string path, float line_height, Visibility visibility)
        : m_path(std::move(path))
        , m_line_height(line_height)
        , m_visibility(visibility)
    {
    }

    std::string m_path;
    float m_line_height;
    Visibility m_visibility;
};

} // namespace generator::components
