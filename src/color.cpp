/*
 * Parses a colour by completing the six-digit form to eight digits and then reading one channel
 * per pair.
 */
#include "color.h"

#include <array>

#include "util/hex_digit.h"

namespace generator {

Result<RgbaColor, RenderError> rgba_color_from_hex(std::string text)
{
    // Padding goes onto a copy, since errors return the caller's text.
    std::string digits = text;
    if (digits.size() == 7 && digits[0] == '#')
        digits += "ff";
    if (digits.size() != 9 || digits[0] != '#')
        return make_error(RenderError::invalid_hex_color(std::move(text)));

    std::array<float, 4> channels {};
    for (size_t i = 0; i < channels.size(); ++i) {
        int high = hex_digit(digits[1 + 2 * i]);
        int low = hex_digit(digits[2 + 2 * i]);
        if (high < 0 || low < 0)
            return make_error(RenderError::invalid_hex_color(std::move(text)));
        // Example: "80" gives 8 * 16 + 0 = 128, about 0.502.
        channels[i] = static_cast<float>(high * 16 + low) / 255.0f;
    }
    return RgbaColor { channels[0], channels[1], channels[2], channels[3] };
}

} // namespace generator
