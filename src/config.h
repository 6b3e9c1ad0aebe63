#pragma once

// The settings record of one call, converted from the Lua settings table.

#include <cstdint>
#include <optional>
#include <string>

#include "lua/host_value.h"
#include "util/result.h"

namespace generator::config {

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
};

// Converts the generic host value (consumed) into the record; the error is the conversion message
// without the binding layer's wrapping.
Result<TakeSnapshotParams, std::string> take_snapshot_params_from(lua::HostValue value);

} // namespace generator::config
