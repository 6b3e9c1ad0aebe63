#pragma once

// The root of the component tree: measures it, creates the canvas at the measured size times the
// scale factor, and draws the children into it. Its padding is the picture's outer border.

#include <optional>
#include <string>

#include "components/interface/component.h"

namespace generator::components {

// Why drawing a tree stopped: a component's RenderError, or a canvas that could not be created
// (no RenderError describes that; it carries the rasteriser's message).
struct DrawError {
    std::optional<RenderError> render;
    std::string canvas_message;

    std::string message() const { return render ? render->message() : canvas_message; }
};

// Float product to pixels: truncated toward zero; negative or NaN gives 0, above 2^32 - 1 saturates.
uint32_t to_pixel_size(float value);

class Container {
public:
    explicit Container(Children children)
        : m_children(std::move(children))
    {
    }

    std::span<const std::unique_ptr<Component>> children() const { return m_children; }
    static RawComponentStyle style();
    ComponentStyle parsed_style() const;

private:
    Children m_children;
};

// Measures the tree (hidden children count), creates a transparent canvas of the measured size at
// the context's scale and draws every visible child from (122, 82). The canvas, or the first
// error; a partly drawn canvas is discarded.
Result<canvas::Canvas, DrawError> draw_root(const Container& root, const ComponentContext& context);

} // namespace generator::components
