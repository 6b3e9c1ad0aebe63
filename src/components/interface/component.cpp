/*
 * Measures the tree from the leaves up and draws it from the parent down. The outer sizes of the
 * children give a parent its content size; in drawing, each child starts from the position of the
 * sibling drawn before it and moves on by that sibling's size. No size is kept between calls, so
 * style() must give the same answer while a tree is drawn.
 */
#include "components/interface/component.h"

#include <algorithm>

#include "text.h"

namespace generator::components {

Result<void, RenderError> Component::draw_self(
    canvas::Canvas&, const ComponentContext&, RenderParams, const ComponentStyle&) const
{
    return {};
}

std::shared_ptr<PictureFonts> ComponentContext::picture_fonts() const
{
    // Without a shared font system each call makes a new one, so hold on to the result instead of
    // asking again.
    if (fonts)
        return fonts;
    return std::make_shared<PictureFonts>(params ? params->fonts_folder : std::string());
}

float Component::parse_size(Size size, float dynamic_value)
{
    return size.kind == Size::Kind::Fixed ? size.value : dynamic_value;
}

// Children of 10 x 5 and 20 x 8 measure 30 x 8 in a row and 20 x 13 in a column; no children give
// 0 x 0.
Dimensions measure_children(std::span<const std::unique_ptr<Component>> children, ComponentAlign align)
{
    Dimensions content;
    for (const auto& child : children) {
        ComponentStyle style = child->parsed_style();
        if (align == ComponentAlign::Row) {
            content.width += style.width;
            content.height = std::max(content.height, style.height);
        } else {
            content.width = std::max(content.width, style.width);
            content.height += style.height;
        }
    }
    return content;
}

Dimensions Component::get_dynamic_wh() const { return measure_children(children(), style().align); }

ComponentStyle Component::parsed_style() const
{
    // The children are measured even when both sizes are fixed and the result goes unused.
    Dimensions dynamic = get_dynamic_wh();
    RawComponentStyle raw = style();
    // Left to right in 32-bit floats: the canvas size is truncated from these sums, so the order
    // of the additions shows in the pixel count.
    float width = parse_size(raw.width, dynamic.width) + raw.padding.left + raw.padding.right
        + raw.margin.left + raw.margin.right;
    float height = parse_size(raw.height, dynamic.height) + raw.padding.top + raw.padding.bottom
        + raw.margin.top + raw.margin.bottom;
    return { width, height, raw.padding, raw.margin, raw.align };
}

Result<RenderParams, RenderError> Component::draw(canvas::Canvas& canvas, const ComponentContext& context,
    RenderParams start, const ComponentStyle& parent, const ComponentStyle& sibling) const
{
    ComponentStyle style = parsed_style();
    start = initialize(start);
    // The sibling's padding along the axis is added on top of its outer size (which already holds
    // it): the flow counts it twice, and the picture's spacing depends on that.
    RenderParams position { start.x + style.margin.left, start.y + style.margin.top };
    if (parent.align == ComponentAlign::Row)
        position.x += sibling.width + sibling.padding.left + sibling.padding.right;
    else
        position.y += sibling.height + sibling.padding.top + sibling.padding.bottom;

    // Painted before the children, so that they lie on top.
    if (auto drawn = draw_self(canvas, context, position, style); !drawn)
        return make_error(std::move(drawn).error());
    if (auto drawn = draw_children(children(), canvas, context, position, style); !drawn)
        return make_error(std::move(drawn).error());
    return position;
}

Result<void, RenderError> draw_children(std::span<const std::unique_ptr<Component>> children,
    canvas::Canvas& canvas, const ComponentContext& context, RenderParams position,
    const ComponentStyle& style)
{
    RenderParams cursor { position.x + style.padding.left, position.y + style.padding.top };
    ComponentStyle previous;
    for (const auto& child : children) {
        // A hidden child changes neither cursor nor previous, so the next visible one is placed as
        // if it were not there.
        if (!child->render_condition())
            continue;
        auto drawn = child->draw(canvas, context, cursor, style, previous);
        if (!drawn)
            return make_error(std::move(drawn).error());
        // This is where the child starts, not where it ends; the next draw adds the size held in
        // previous. In a row, a child at x 20 with outer width 30 and no padding puts the next at
        // 50, plus that one's own left margin.
        cursor = *drawn;
        previous = child->parsed_style();
    }
    return {};
}

} // namespace generator::components
