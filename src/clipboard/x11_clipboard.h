#pragma once

// The X11 backend: owns CLIPBOARD from a private xcb connection and an unmapped window.

#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "util/result.h"

namespace generator::clipboard::x11 {

// Whether an X server answers at display (a connection is opened and closed again).
bool reachable(const std::string& display);

// Takes CLIPBOARD and answers TARGETS, TIMESTAMP, MULTIPLE and image/png until another client takes
// it over and every transfer still running has finished or stalled. An error when the display
// cannot be opened, ownership cannot be had, or the connection breaks.
Result<void, std::string> serve(
    const std::string& display, const std::vector<uint8_t>& png, const ServeOptions& options);

} // namespace generator::clipboard::x11
