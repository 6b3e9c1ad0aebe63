#pragma once

// The colours of the window, its path line, its line numbers and the highlighted lines' bands.
// Without window_color and highlight_lines they are the fixed colours of the dark window; those
// settings take colours from the syntax theme, which is then loaded once, on first need.

#include <memory>
#include <optional>

#include "canvas/canvas.h"
#include "components/interface/render_error.h"
#include "config.h"
#include "text.h"
#include "util/result.h"

namespace generator {

struct PictureColors {
    // #282C34 at alpha 237: the background shows through faintly.
    canvas::Color window { 40 / 255.0f, 44 / 255.0f, 52 / 255.0f, 237 / 255.0f };
    TextColor path { 0x80, 0x84, 0x8B, 0xFF };
    TextColor line_number { 0x49, 0x51, 0x62, 0xFF };
    // On highlighted lines: the theme's foreground.
    TextColor highlighted_number { 0x49, 0x51, 0x62, 0xFF };
    // Behind highlighted lines: the theme's lineHighlight, else white at 8 % (black on a light
    // window).
    canvas::Color band { 1, 1, 1, 20 / 255.0f };
};

// The window's alpha where its colour gives none.
inline constexpr float kWindowAlpha = 237 / 255.0f;

// Relative luminance (WCAG) of a straight sRGB colour, alpha ignored.
float relative_luminance(canvas::Color color);

// Whether the settings need the syntax theme's colours (and so a load of the themes folder).
bool needs_theme_colors(const config::TakeSnapshotParams& params);

// Resolves the colours, loading the theme only when needs_theme_colors says so. Fails with
// InvalidHexColor for a bad window_color, HighlightCodeFailed when the theme cannot be loaded.
Result<PictureColors, RenderError> resolve_picture_colors(const config::TakeSnapshotParams& params);

// Resolved once, by the first component that draws, and shared by the others; one snapshot's tree is
// drawn by one thread.
class SharedPictureColors {
public:
    explicit SharedPictureColors(std::shared_ptr<const config::TakeSnapshotParams> params)
        : m_params(std::move(params))
    {
    }
    const Result<PictureColors, RenderError>& get() const;

private:
    std::shared_ptr<const config::TakeSnapshotParams> m_params;
    mutable std::optional<Result<PictureColors, RenderError>> m_colors;
};

} // namespace generator
