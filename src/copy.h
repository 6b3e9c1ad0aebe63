#pragma once

// Serving the picture on the desktop clipboard.

#include <cstddef>
#include <cstdint>

#include "canvas/canvas.h"
#include "config.h"
#include "host_error.h"
#include "util/result.h"

namespace generator {

// The canvas handed to the clipboard worker, which owns it: rows top to bottom, each pixel as the
// bytes R, G, B, A with premultiplied colour, as the canvas holds them. The bytes are the canvas's
// own memory, converted in place, so that the picture is never held twice.
struct ClipboardImage {
    size_t width = 0;
    size_t height = 0;
    canvas::PixelBuffer bytes;
};

// Renders on the calling thread, then starts one detached worker that encodes the picture as PNG
// (straight alpha, the same pixels as a saved file) and serves it on the regular clipboard until
// another program replaces it. Returns at once; a render failure carries the RenderError's message,
// a worker that cannot start "failed to spawn thread". What happens in the worker never reaches
// the caller: without a reachable clipboard it ends quietly.
Result<void, HostError> copy_into_clipboard(config::TakeSnapshotParams params);

// The second half of copy_into_clipboard: starts the detached worker for an image.
Result<void, HostError> start_clipboard_worker(ClipboardImage image);

} // namespace generator
