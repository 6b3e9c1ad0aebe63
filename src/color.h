#pragma once

// Colours that reach the system as text ("#RRGGBB" or "#RRGGBBAA"), as four straight floats 0..1.

#include <string>

#include "canvas/canvas.h"
#include "components/interface/render_error.h"
#include "util/result.h"

namespace generator {

struct RgbaColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;

    bool operator==(const RgbaColor&) const = default;
    canvas::Color to_canvas() const { return { red, green, blue, alpha }; }
};

// "#" and six hex digits (opaque) or eight (the last pair is alpha), either letter case. Anything
// else, including a text of the right length whose pairs are not hex digits, is InvalidHexColor
// carrying the text unchanged. The short "#RGB" form is not accepted.
Result<RgbaColor, RenderError> rgba_color_from_hex(std::string text);

} // namespace generator
