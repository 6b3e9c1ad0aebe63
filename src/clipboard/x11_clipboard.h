#pragma once

// The X11 backend: owns CLIPBOARD from a private xcb connection and an unmapped window.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "clipboard/control.h"
#include "util/result.h"

struct xcb_connection_t;

namespace generator::clipboard::x11 {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const;
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Whether an X server answers at display (a connection is opened and closed again).
bool reachable(const std::string& display);

// Opens a connection to display. The connection setup cannot be bounded (xcb waits for the
// server's answer without a time-out), so it is marked on control while it runs.
Result<Connection, std::string> connect(const std::string& display, Control& control);

// Takes CLIPBOARD and answers TARGETS, TIMESTAMP, MULTIPLE and image/png until another client takes
// it over and every transfer still running has finished or stalled. Before the clipboard is taken
// every wait ends when control says so. At exit the picture is offered to a clipboard manager
// (SAVE_TARGETS). An error when ownership cannot be had or the connection breaks.
Result<void, std::string> serve(
    Connection connection, const std::vector<uint8_t>& png, const ServeOptions& options, Control& control);

} // namespace generator::clipboard::x11
