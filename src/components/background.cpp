/*
 * Fills the canvas with either one colour or a gradient looked up by name in a fixed table. The
 * choice is made at drawing time from the snapshot parameters in the context, and a failed colour
 * or lookup returns an error before anything is painted.
 */
#include "components/background.h"

#include <array>

#include "color.h"

namespace generator::components {

namespace {

    // Example: 0x3A1C71 splits into 0x3A, 0x1C and 0x71, so red is 58 / 255, about 0.227; alpha is
    // fixed at 1.
    constexpr canvas::Color rgb(uint32_t hex)
    {
        return { static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
            static_cast<float>((hex >> 8) & 0xFF) / 255.0f, static_cast<float>(hex & 0xFF) / 255.0f, 1.0f };
    }

    struct Theme {
        std::string_view name;
        std::vector<canvas::GradientStop> stops;
    };

    const std::vector<Theme>& themes()
    {
        // Built on the first call and then shared, which is why callers get a const reference.
        static const std::vector<Theme> table {
            { "default", { { 0.0f, rgb(0x3A1C71) }, { 0.5f, rgb(0xD76D77) }, { 0.95f, rgb(0xFFAF7B) } } },
            { "sea", { { 0.0f, rgb(0x1FA2FF) }, { 0.4f, rgb(0x12D8FA) }, { 0.95f, rgb(0xA6FFCB) } } },
            { "grape", { { 0.28f, rgb(0x675AF7) }, { 0.95f, rgb(0xBD65FA) } } },
            { "peach", { { 0.22f, rgb(0xDD5E89) }, { 0.95f, rgb(0xF7BB97) } } },
            { "summer", { { 0.28f, rgb(0xF8A5C2) }, { 0.95f, rgb(0x74B9FF) } } },
            { "dusk", { { 0.22f, rgb(0xFF626E) }, { 0.95f, rgb(0xFFBE71) } } },
            { "bamboo", { { 0.22f, rgb(0x6BCBA5) }, { 0.95f, rgb(0xCAF4C2) } } },
        };
        return table;
    }

} // namespace

std::optional<std::vector<canvas::GradientStop>> background_theme_stops(std::string_view name)
{
    for (const Theme& theme : themes()) {
        if (theme.name == name)
            return theme.stops;
    }
    return std::nullopt;
}

RawComponentStyle Background::style() const
{
    RawComponentStyle style;
    style.align = ComponentAlign::Column;
    return style;
}

Result<void, RenderError> Background::draw_self(
    canvas::Canvas& canvas, const ComponentContext& context, RenderParams, const ComponentStyle&) const
{
    const config::TakeSnapshotParams& params = *context.params;
    // A malformed colour is an error, not a reason to fall back to the theme.
    if (params.bg_color) {
        const std::string& text = *params.bg_color;
        // The length is tested first, so text[0] exists even when the setting is an empty string.
        if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
            return make_error(RenderError::invalid_hex_color(text));
        auto color = rgba_color_from_hex(text);
        if (!color)
            return make_error(std::move(color).error());
        canvas.fill_with_color(color->to_canvas());
        return {};
    }
    auto stops = background_theme_stops(params.bg_theme);
    if (!stops)
        return make_error(RenderError::unknown_background_theme(params.bg_theme));
    canvas.fill_with_linear_gradient(*stops);
    return {};
}

} // namespace generator::components
