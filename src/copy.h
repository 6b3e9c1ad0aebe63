#pragma once

// Serving the picture on the desktop clipboard.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clipboard/clipboard.h"
#include "config.h"
#include "host_error.h"
#include "util/result.h"

namespace generator {

// The picture handed to the clipboard worker, which owns it: its size and the PNG file that
// readers are given (straight alpha, the same bytes a saved file would hold). Encoded on the
// calling thread, so that a served picture holds only its PNG, never the canvas.
struct ClipboardImage {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> png;
};

// Renders and encodes on the calling thread, then starts one detached worker that serves the
// picture on the regular clipboard until another program replaces it. Returns once the worker
// has connected to the desktop: a render failure carries the RenderError's message, a worker
// that cannot start "failed to spawn thread", a desktop that cannot be reached "no clipboard: "
// and what was tried. What happens after that never reaches the caller.
Result<void, HostError> copy_into_clipboard(config::TakeSnapshotParams params);

// The second half of copy_into_clipboard: starts the detached worker for an image and waits for
// its connection. The displays are read from the environment here, on the calling thread.
Result<void, HostError> start_clipboard_worker(ClipboardImage image, clipboard::ServeOptions options = {});

} // namespace generator
