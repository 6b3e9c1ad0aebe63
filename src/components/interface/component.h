#pragma once

// The interface every element of the picture implements, its style records, and the generic
// one-pass flow layout: a parent stacks its visible children in a row or a column, each placed
// after the previously drawn sibling. Sizes are 32-bit floats in layout units; canvas pixels are
// layout units times the context's scale factor.

#include <memory>
#include <span>
#include <vector>

#include "canvas/canvas.h"
#include "components/interface/render_error.h"
#include "config.h"
#include "picture_colors.h"
#include "stage_timing.h"
#include "util/result.h"

namespace generator {
class PictureFonts;
}

namespace generator::components {

struct RenderParams {
    float x = 0;
    float y = 0;
    bool operator==(const RenderParams&) const = default;
};

// Handed unchanged to every drawing operation; the settings are shared and read-only.
struct ComponentContext {
    std::shared_ptr<const config::TakeSnapshotParams> params;
    float scale_factor = 3.0f;
    // The window's and its texts' colours; absent: the fixed colours of the dark window.
    std::shared_ptr<const SharedPictureColors> colors = nullptr;
    // The font system every text of the picture is laid out in; absent: one made for the caller
    // from the settings' fonts folder.
    std::shared_ptr<PictureFonts> fonts = nullptr;
    // The timing of the operation call the picture is drawn for; absent: not timed.
    timing::CallTimer* timer = nullptr;

    std::shared_ptr<PictureFonts> picture_fonts() const;

    // The colours, or the error of resolving them (a bad window_color, a theme that cannot load).
    Result<PictureColors, RenderError> picture_colors() const
    {
        if (!colors)
            return PictureColors {};
        return colors->get();
    }
};

struct Size {
    enum class Kind { Dynamic, Fixed };
    Kind kind = Kind::Dynamic;
    float value = 0;

    static Size dynamic() { return {}; }
    static Size fixed(float value) { return { Kind::Fixed, value }; }
    bool operator==(const Size&) const = default;
};

struct Spacing {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
    bool operator==(const Spacing&) const = default;
};

enum class ComponentAlign { Row = 0, Column = 1 };

// The declared style; the default is Dynamic x Dynamic, no spacing, Row.
struct RawComponentStyle {
    Size width;
    Size height;
    Spacing padding;
    Spacing margin;
    ComponentAlign align = ComponentAlign::Row;
    bool operator==(const RawComponentStyle&) const = default;
};

// The resolved style. width and height are outer sizes: content + padding + margin on both sides.
// The all-zero value stands for "no previous sibling".
struct ComponentStyle {
    float width = 0;
    float height = 0;
    Spacing padding;
    Spacing margin;
    ComponentAlign align = ComponentAlign::Row;
    bool operator==(const ComponentStyle&) const = default;
};

struct Dimensions {
    float width = 0;
    float height = 0;
    bool operator==(const Dimensions&) const = default;
};

class Component;
using Children = std::vector<std::unique_ptr<Component>>;

// A node of the picture. Concrete components supply children, style, visibility and painting;
// measuring, resolving and drawing are written once here. Components do not change while a tree
// is measured and drawn, and style() yields the same value every time it is asked.
class Component {
public:
    virtual ~Component() = default;

    virtual std::span<const std::unique_ptr<Component>> children() const = 0;
    // Not consulted by the layout, which uses the align field of style().
    virtual ComponentAlign align() const { return ComponentAlign::Row; }
    virtual RenderParams initialize(RenderParams params) const { return params; }
    virtual bool render_condition() const { return true; }
    // Paints this component only, at its resolved position and style (layout units).
    virtual Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const;
    virtual RawComponentStyle style() const { return {}; }

    static float parse_size(Size size, float dynamic_value);
    ComponentStyle parsed_style() const;
    // Places the component after `sibling` (all-zero for the first drawn child) inside `parent`,
    // paints it and then its visible children. Returns its own position; the first error stops all
    // drawing and is handed up unchanged.
    Result<RenderParams, RenderError> draw(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams start, const ComponentStyle& parent, const ComponentStyle& sibling) const;
    // Content size from the children's outer sizes; hidden children count too.
    Dimensions get_dynamic_wh() const;
};

// Draws the visible children of a component at `position` with resolved style `style`, from its
// content origin (position inset by padding.left, padding.top). Shared by Component::draw and the
// root container, which is not itself a Component.
Result<void, RenderError> draw_children(std::span<const std::unique_ptr<Component>> children,
    canvas::Canvas& canvas, const ComponentContext& context, RenderParams position,
    const ComponentStyle& style);

// Content size of a list of children laid out in `align` direction.
Dimensions measure_children(std::span<const std::unique_ptr<Component>> children, ComponentAlign align);

} // namespace generator::components
