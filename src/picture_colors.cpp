#include "picture_colors.h"

#include <cmath>

#include "color.h"
#include "textmate/theme/theme_cache.h"

namespace generator {

namespace {

    float linear(float channel)
    {
        return channel <= 0.04045f ? channel / 12.92f : std::pow((channel + 0.055f) / 1.055f, 2.4f);
    }

    canvas::Color to_color(textmate::ThemeColor c)
    {
        return { c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, c.alpha / 255.0f };
    }

    uint8_t to_byte(float channel)
    {
        return uint8_t(std::lround(std::fmin(1.0f, std::fmax(0.0f, channel)) * 255.0f));
    }

    TextColor opaque(textmate::ThemeColor c) { return { c.red, c.green, c.blue, 255 }; }

    // Text takes its alpha from glyph coverage alone, so a translucent text colour is mixed with the
    // window beforehand (an opaque one stays as it is).
    TextColor mixed(textmate::ThemeColor c, float alpha, canvas::Color under)
    {
        auto mix
            = [&](uint8_t over, float base) { return to_byte(over / 255.0f * alpha + base * (1 - alpha)); };
        return { mix(c.red, under.red), mix(c.green, under.green), mix(c.blue, under.blue), 255 };
    }

    bool is_theme(const std::optional<std::string>& window_color)
    {
        return window_color && *window_color == "theme";
    }

    // The explicit window colour; #RRGGBB keeps the window's own alpha.
    Result<std::optional<canvas::Color>, RenderError> explicit_window(
        const config::TakeSnapshotParams& params)
    {
        if (!params.window_color || is_theme(params.window_color))
            return std::optional<canvas::Color>();
        auto parsed = rgba_color_from_hex(*params.window_color);
        if (!parsed)
            return make_error(std::move(parsed).error());
        canvas::Color color = parsed->to_canvas();
        if (params.window_color->size() == 7)
            color.alpha = kWindowAlpha;
        return std::optional<canvas::Color>(color);
    }

} // namespace

float relative_luminance(canvas::Color c)
{
    return 0.2126f * linear(c.red) + 0.7152f * linear(c.green) + 0.0722f * linear(c.blue);
}

bool needs_theme_colors(const config::TakeSnapshotParams& params)
{
    if (params.highlight_lines && !params.highlight_lines->empty())
        return true;
    if (is_theme(params.window_color))
        return true;
    // A light explicit window takes its text colours from the theme; a bad colour fails before.
    auto window = explicit_window(params);
    return window && *window && relative_luminance(**window) > 0.5f;
}

Result<PictureColors, RenderError> resolve_picture_colors(const config::TakeSnapshotParams& params)
{
    PictureColors colors;
    auto window = explicit_window(params);
    if (!window)
        return make_error(std::move(window).error());
    if (*window)
        colors.window = **window;
    if (!needs_theme_colors(params))
        return colors;

    // Needed at once, so read here rather than on a thread; known from before, it is the folder's
    // walk alone (40 us against 140 us for a thread's start and join).
    std::optional<textmate::Theme> loaded;
    try {
        auto found = textmate::ThemeCache::process_wide().load(params.themes_folder, params.theme);
        if (found)
            loaded = std::move(*found);
    } catch (...) {
        loaded.reset();
    }
    if (!loaded)
        return make_error(RenderError::highlight_code_failed());
    const textmate::Theme* theme = &*loaded;
    const textmate::ThemeStyle& defaults = theme->defaults();
    if (is_theme(params.window_color)) {
        colors.window = to_color(defaults.background);
        if (defaults.background.alpha == 255)
            colors.window.alpha = kWindowAlpha;
    }
    if (relative_luminance(colors.window) > 0.5f) {
        const auto& gutter = theme->gutter_foreground();
        TextColor readable = gutter ? mixed(*gutter, gutter->alpha / 255.0f, colors.window)
                                    : mixed(defaults.foreground, 0.6f, colors.window);
        colors.path = readable;
        colors.line_number = readable;
    }
    colors.highlighted_number = opaque(defaults.foreground);
    if (theme->line_highlight())
        colors.band = to_color(*theme->line_highlight());
    else if (relative_luminance(colors.window) > 0.5f)
        colors.band = { 0, 0, 0, 20 / 255.0f }; // white would not show on a light window

    return colors;
}

const Result<PictureColors, RenderError>& SharedPictureColors::get() const
{
    if (!m_colors)
        m_colors.emplace(resolve_picture_colors(*m_params));
    return *m_colors;
}

} // namespace generator
