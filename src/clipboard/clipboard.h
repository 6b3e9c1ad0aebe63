#pragma once

// Serving one image on the desktop clipboard (Wayland data-control, else X11) until another
// program replaces it. Runs on a worker thread; never touches Lua.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace generator::clipboard {

enum class Backend { WaylandExtDataControl, WaylandWlrDataControl, X11, None };

const char* backend_name(Backend backend);

// Where the desktop's servers are, read once on the calling thread so that the worker never reads
// the environment (another thread of the host may be changing it).
struct Displays {
    std::string wayland_socket; // absolute path of the compositor's socket; empty: no Wayland
    std::string x11; // an X display name such as ":0"; empty: no X11

    // WAYLAND_DISPLAY (absolute, or relative to XDG_RUNTIME_DIR) and DISPLAY.
    static Displays from_environment();
};

struct ServeOptions {
    // A reader that makes no progress for this long is dropped, so one stuck reader cannot keep
    // the worker alive after the content has been replaced.
    std::chrono::milliseconds stall_timeout { 10'000 };
    // Called on the serving thread once the content is offered (tests wait for it).
    std::function<void(Backend)> on_serving;
};

// Which backend the displays offer: ext data-control, then wlr data-control, then X11.
Backend detect_backend(const Displays& displays);
Backend detect_backend();

// Blocks: offers png as "image/png" on the regular clipboard and serves every reader until the
// content is replaced (or the server goes away); readers that are still being served when it is
// replaced are finished first. An error when no clipboard can be reached or the server fails.
// SIGPIPE is blocked on the calling thread while it runs; nothing process-wide is changed.
Result<void, std::string> serve_png_until_replaced(
    std::vector<uint8_t> png, const Displays& displays, const ServeOptions& options = {});
Result<void, std::string> serve_png_until_replaced(std::vector<uint8_t> png);

} // namespace generator::clipboard
