#pragma once

// The highlighted code: measured by calc_wh, highlighted by Highlight, drawn by FontRenderer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/interface/component.h"
#include "highlight.h"
#include "text.h"

namespace generator::components {

class Code final : public Component {
public:
    // `code` is the prepared text (prepare_code). The settings and the scale come along because the
    // box is measured in the code font (below), which style() must be able to do on its own.
    Code(std::string code, float line_height, float font_size,
        std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor);
    ~Code() override;

    std::span<const std::unique_ptr<Component>> children() const override { return {}; }
    // Fixed sizes from calc_wh at 9.05 per byte and the line height. When a line drawn in the code
    // font is wider than that (a wide or proportional font), the width grows to the widest drawn
    // line so that the text engine wraps no line out of the box; otherwise the sizes are exactly
    // calc_wh's. Computed once: the same value every time.
    RawComponentStyle style() const override;
    // Fails with the highlighting error; then nothing is drawn and no font system is made.
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

    const std::string& code() const { return m_code; }
    // Whether the code font needed a wider box than calc_wh gives.
    bool widened() const;

private:
    // The highlighted spans and the font system, made on first need (measuring or drawing) and
    // released once the code is drawn.
    struct Work {
        std::unique_ptr<Highlight> highlight; // the spans point into it
        Result<std::vector<TextSpan>, RenderError> spans = std::vector<TextSpan> {};
        std::unique_ptr<FontRenderer> renderer; // absent when highlighting failed
    };
    Work& work() const;
    Dimensions size() const;

    std::string m_code;
    float m_line_height;
    float m_font_size;
    std::shared_ptr<const config::TakeSnapshotParams> m_params;
    float m_scale_factor;
    mutable std::unique_ptr<Work> m_work;
    mutable std::optional<Dimensions> m_size;
    mutable bool m_widened = false;
};

} // namespace generator::components
