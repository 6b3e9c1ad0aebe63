#pragma once

// The optional line showing the code's file path, its "/" replaced by the caller's separator.
// Always in the tree; when not shown it takes no space and draws nothing.

#include <memory>
#include <optional>
#include <string>

#include "components/interface/component.h"
#include "text.h"

namespace generator::components {

class Breadcrumbs final : public Component {
public:
    enum class Visibility { Hidden, Shown };

    // Every "/" becomes `separator`, inserted literally; nothing else changes. With the settings
    // (and the scale) the line is also measured in the code font (see style()), in `fonts` or,
    // without, in a font system of the settings' fonts folder; without settings, by bytes.
    static Breadcrumbs from_path(std::string path, std::string separator, Visibility visibility,
        float line_height, std::shared_ptr<const config::TakeSnapshotParams> params = nullptr,
        float scale_factor = 3.0f, std::shared_ptr<PictureFonts> fonts = nullptr);

    std::span<const std::unique_ptr<Component>> children() const override { return {}; }
    // Shown: Fixed(calc_wh at 8.0 per byte), margin top 5; when the line drawn in the code font is
    // wider than that, the width grows to it, so that no part of the path wraps out of its one-line
    // box. The width stops at kMaxTextWidth: a longer path wraps there and the line grows a line
    // height for every row more. Hidden: Dynamic, no spacing (0 x 0). Computed once.
    RawComponentStyle style() const override;
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

    const std::string& path() const { return m_path; }

    static constexpr TextColor kColor { 0x80, 0x84, 0x8B, 0xFF };

private:
    Breadcrumbs(std::string path, float line_height, Visibility visibility,
        std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor,
        std::shared_ptr<PictureFonts> fonts)
        : m_path(std::move(path))
        , m_line_height(line_height)
        , m_visibility(visibility)
        , m_params(std::move(params))
        , m_scale_factor(scale_factor)
        , m_fonts(std::move(fonts))
    {
    }

    std::string m_path;
    float m_line_height;
    Visibility m_visibility;
    std::shared_ptr<const config::TakeSnapshotParams> m_params;
    float m_scale_factor;
    mutable std::shared_ptr<PictureFonts> m_fonts; // made on first need when not given
    struct Measured {
        Dimensions size;
        uint32_t first_line_rows = 1; // drawn: the rows of the path's first line
    };
    const Measured& measured() const;

    mutable std::optional<Measured> m_measured;
};

} // namespace generator::components
