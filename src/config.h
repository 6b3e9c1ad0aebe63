#pragma once

// The settings record of one call, converted from the Lua settings table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lua/host_value.h"
#include "util/result.h"

namespace generator::config {

// An inclusive range of line numbers as the picture shows them.
struct LineRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const LineRange&) const = default;
};

// A drop shadow of the window; sizes in layout units. The colour is checked when it is drawn, as
// the other colours are.
struct ShadowSettings {
    float blur = 20.0f;
    float offset_y = 8.0f;
    std::string color = "#00000059"; // black at 35 %
    bool operator==(const ShadowSettings&) const = default;
};

// Field order is the declaration order of the settings; the required ones are checked in it.
struct TakeSnapshotParams {
    bool mac_window_bar = false;
    std::string watermark;
    std::optional<std::string> title;
    std::string code_font_family;
    std::string watermark_font_family;
    std::string code;
    std::string code_file_path;
    std::optional<std::string> extension;
    std::optional<std::string> save_path;
    std::string themes_folder;
    std::string fonts_folder;
    std::string theme;
    std::string bg_theme;
    std::optional<std::string> bg_color;
    std::string file_path;
    std::string breadcrumbs_separator;
    bool has_breadcrumbs = false;
    std::optional<uint64_t> start_line_number;
    // Optional picture settings; each one absent leaves the picture as it is without it.
    std::optional<std::vector<LineRange>> highlight_lines;
    std::optional<std::string> window_color; // "#RRGGBB", "#RRGGBBAA" or "theme"
    std::optional<ShadowSettings> shadow;
    std::optional<float> scale; // pixels per layout unit, 1..4; absent: 3
    std::optional<uint32_t> tab_width; // spaces per tab, 1..16; absent: 2
};

inline constexpr float kDefaultScale = 3.0f;
inline constexpr uint32_t kDefaultTabWidth = 2;

// Converts the generic host value (consumed) into the record; the error is the conversion message
// without the binding layer's wrapping. The paths (code_file_path, save_path, themes_folder,
// fonts_folder) keep their bytes as given, for the file system; the other strings are decoded as
// UTF-8, each ill-formed part becoming U+FFFD. A path holding a NUL byte fails with
// "<setting> contains a NUL byte": the system would read it only up to that byte.
Result<TakeSnapshotParams, std::string> take_snapshot_params_from(lua::HostValue value);

// True for the key of a setting (byte for byte); the values of other keys are never looked at.
bool is_setting_name(std::string_view key);

// The bytes as UTF-8 text, each ill-formed part becoming U+FFFD: a path in a message.
std::string lossy_text(std::string_view bytes);

} // namespace generator::config
