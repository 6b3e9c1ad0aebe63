#pragma once

#include "canvas/canvas.h"
#include "components/container.h"
#include "config.h"
#include "util/result.h"

namespace generator {

// Why a snapshot failed: a component's RenderError (`render`), or a canvas that could not be
// created (`canvas_message`). message() is the text the operations report.
using SnapshotError = components::DrawError;

// Builds the component tree for the settings (consumed) and draws it: the finished canvas
// (premultiplied RGBA, width x height of the measured tree at scale 3) or the first failure.
// Everything built for the call is released before it returns.
Result<canvas::Canvas, SnapshotError> take_snapshot(config::TakeSnapshotParams params);

} // namespace generator
