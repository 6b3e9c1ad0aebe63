/*
 * Sizes the root of the tree and draws it onto a new canvas. parsed_style adds padding and margin
 * to the measured children; draw_root calls it first, scales the result to pixels, creates the
 * canvas and then draws the children. The first failure ends draw_root.
 */
#include "components/container.h"

#include <cmath>
#include <limits>

#include "stage_timing.h"

namespace generator::components {

uint32_t to_pixel_size(float value)
{
    if (!(value > 0.0f)) // negative, zero and NaN
        return 0;
    // Casting a float outside the target's range is undefined, so large values are caught first.
    // The comparison is in double because a float cannot hold 4294967295 exactly.
    if (static_cast<double>(value) >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

RawComponentStyle Container::style()
{
    RawComponentStyle style;
    style.padding = { 122, 122, 82, 82 };
    return style;
}

ComponentStyle Container::parsed_style() const
{
    RawComponentStyle raw = style();
    Dimensions content = measure_children(m_children, raw.align);
    float width = content.width + raw.padding.left + raw.padding.right + raw.margin.left + raw.margin.right;
    float height = content.height + raw.padding.top + raw.padding.bottom + raw.margin.top + raw.margin.bottom;
    return { width, height, raw.padding, raw.margin, raw.align };
}

Result<canvas::Canvas, DrawError> draw_root(const Container& root, const ComponentContext& context)
{
    // Declared outside the block so that the Layout stage ends before Drawing starts while the
    // style lives on.
    ComponentStyle style;
    {
        timing::StageScope stage(context.timer, timing::Stage::Layout);
        style = root.parsed_style();
    }
    timing::StageScope stage(context.timer, timing::Stage::Drawing);
    // A width of 344.5 at scale 3 is 1033.5 and becomes 1033 pixels.
    uint32_t width = to_pixel_size(style.width * context.scale_factor);
    uint32_t height = to_pixel_size(style.height * context.scale_factor);

    auto created = canvas::Canvas::create(width, height);
    if (!created)
        return make_error(DrawError { std::nullopt, std::move(created).error() });
    canvas::Canvas canvas = std::move(created).value();

    if (auto drawn = draw_children(root.children(), canvas, context, RenderParams { 0, 0 }, style); !drawn)
        return make_error(DrawError { std::move(drawn).error(), {} });
    return canvas;
}

} // namespace generator::components
