#pragma once

#include <optional>
#include <string>

#include "canvas/canvas.h"
#include "components/interface/render_error.h"
#include "config.h"
#include "util/result.h"

namespace generator {

// Builds the component tree for the settings and draws it; the canvas or the first RenderError.
// A canvas that cannot be created is reported as a RenderError-free host failure by the caller,
// so the result carries either kind of failure as a message-bearing error.
struct SnapshotError {
    // Exactly one of the two is meaningful: a drawing failure, or a canvas that could not be made.
    std::optional<RenderError> render;
    std::string canvas_message;

    std::string message() const { return render ? render->message() : canvas_message; }
};

Result<canvas::Canvas, SnapshotError> take_snapshot(config::TakeSnapshotParams params);

} // namespace generator
