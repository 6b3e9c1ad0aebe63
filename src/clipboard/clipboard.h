#pragma once

// Serving one image on the desktop clipboard (Wayland data-control, else X11) until another
// program replaces it. Runs on a worker thread; never touches Lua.

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace generator::clipboard {

enum class Backend { WaylandExtDataControl, WaylandWlrDataControl, X11, None };

// Which backend the current environment offers (WAYLAND_DISPLAY / DISPLAY and what the server has).
Backend detect_backend();

// Blocks: offers png as "image/png" on the regular clipboard and serves every reader until the
// content is replaced (or the server goes away). An error when no clipboard can be reached.
Result<void, std::string> serve_png_until_replaced(std::vector<uint8_t> png);

} // namespace generator::clipboard
