#pragma once

// The highlighted code: measured by calc_wh, highlighted by Highlight, drawn by FontRenderer.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/interface/component.h"
#include "highlight.h"
#include "text.h"

namespace generator::components {

// The widest box a line of text may take, in layout units; a line wider than this wraps inside its
// box, which grows a row for every row more. The picture is drawn on Cairo surfaces, which cannot be
// wider than 32,767 pixels: at 3 pixels a unit this cap plus what stands beside and around the code
// (a line-number column of at most 20 digits x 9.05 + 10 = 191, the window's padding 40, the root's
// padding 244) comes to 10,475 units, 31,425 pixels. The path line shares the cap; it stands in the
// same window.
inline constexpr float kMaxTextWidth = 10000.0f;

// The cap at a scale: kMaxTextWidth up to 3 pixels a unit; above, narrower by as much as the
// 32,767 pixels demand (7,716 units at 4).
inline float max_text_width_at(float scale_factor)
{
    float const fits = std::floor(32767.0f / scale_factor) - 475.0f;
    return fits < kMaxTextWidth ? fits : kMaxTextWidth;
}

// The prepared code laid out in its box, highlighted and measured once, on the first question, by
// whichever of the Code and the line-number column beside it asks first (the column needs to know
// which lines wrap to keep each number beside its line). Shared by the two; the tree is drawn on
// one thread.
class CodeLayout {
public:
    // The code is laid out in `fonts`, or without, in a font system of the settings' fonts folder.
    // Its highlighting counts in `timer`'s call (none: not timed).
    CodeLayout(float line_height, float font_size, std::shared_ptr<const config::TakeSnapshotParams> params,
        float scale_factor, std::shared_ptr<PictureFonts> fonts = nullptr,
        timing::CallTimer* timer = nullptr);
    ~CodeLayout();
    CodeLayout(const CodeLayout&) = delete;
    CodeLayout& operator=(const CodeLayout&) = delete;

    // The prepared text (prepare_code), handed over once by the Code before anything is measured.
    void set_code(std::string code);
    const std::string& code() const { return m_code; }
    float line_height() const { return m_line_height; }

    // The box: calc_wh at 9.05 per byte and the line height; wider where a line drawn in the code
    // font is wider than that (a wide or proportional font), so that no line wraps out of the box;
    // at most kMaxTextWidth wide, and then one line height taller for every row that a wider line
    // wraps onto. For lines within the cap the sizes are calc_wh's. The same value every time.
    Dimensions size() const;
    // Whether the code font needed a wider box than calc_wh gives.
    bool widened() const;

    struct Wrap {
        size_t line; // index of the source line ("\n"-separated, from 0)
        uint32_t extra_rows; // rows it takes beyond its first
        bool operator==(const Wrap&) const = default;
    };
    // The lines that take more than one row in the box, in line order; empty when highlighting
    // failed (nothing is drawn then).
    const std::vector<Wrap>& wraps() const;

    // Highlights the code now, keeping the spans or the error for measuring and drawing; nothing
    // else is made (the font system waits for the first measuring).
    void highlight() const;

    // Highlights (unless measuring already did) and draws the code in the box at x, y (layout
    // units), then releases the highlighter and its spans; the measured sizes stay. Fails
    // with the highlighting error, drawing nothing.
    Result<void, RenderError> draw(canvas::Canvas& canvas, float x, float y, float width, float height) const;

private:
    // The highlighted spans and their renderer, made on first need (measuring or drawing) and
    // released once the code is drawn.
    struct Work {
        std::unique_ptr<Highlight> highlight; // the spans point into it
        Result<std::vector<TextSpan>, RenderError> spans = std::vector<TextSpan> {};
        std::unique_ptr<FontRenderer> renderer; // absent when highlighting failed
    };
    struct Measured {
        Dimensions size;
        bool widened = false;
        std::vector<Wrap> wraps;
    };
    Work& highlighted() const; // the spans, without their renderer
    Work& work() const; // with the renderer too, once highlighting succeeded
    const Measured& measured() const;

    std::string m_code;
    float m_line_height;
    float m_font_size;
    std::shared_ptr<const config::TakeSnapshotParams> m_params;
    float m_scale_factor;
    std::shared_ptr<PictureFonts> m_fonts;
    timing::CallTimer* m_timer;
    mutable std::unique_ptr<Work> m_work;
    mutable std::optional<Measured> m_measured;
};

class Code final : public Component {
public:
    // `code` is the prepared text (prepare_code). The settings and the scale come along because the
    // box is measured in the code font, which style() must be able to do on its own.
    Code(std::string code, float line_height, float font_size,
        std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor);
    // The same over a layout shared with the line-number column; `code` is handed over to it.
    Code(std::string code, std::shared_ptr<CodeLayout> layout);
    ~Code() override;

    std::span<const std::unique_ptr<Component>> children() const override { return {}; }
    // Fixed width and height of the layout's box (CodeLayout::size), no spacing.
    RawComponentStyle style() const override;
    // Fails with the highlighting error; then nothing is drawn (the code makes no font system for it,
    // though one may have been made ahead for the picture).
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

    const std::string& code() const { return m_layout->code(); }
    bool widened() const { return m_layout->widened(); }
    std::shared_ptr<const CodeLayout> layout() const { return m_layout; }

private:
    std::shared_ptr<CodeLayout> m_layout;
};

} // namespace generator::components
