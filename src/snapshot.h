#pragma once

#include "canvas/canvas.h"
#include "components/container.h"
#include "components/editor/code.h"
#include "config.h"
#include "stage_timing.h"
#include "util/result.h"

namespace generator {

// Why a snapshot failed: a component's RenderError (`render`), or a canvas that could not be
// created (`canvas_message`). message() is the text the operations report.
using SnapshotError = components::DrawError;

// The tree of one snapshot and the context it is drawn with (the shared, read-only copy of the
// settings and the scale factor 3).
struct SnapshotTree {
    components::ComponentContext context;
    components::Container root;
    // The code's layout inside the tree, shared by the code and its line-number column.
    std::shared_ptr<components::CodeLayout> code_layout;
};

// Builds the tree: Container > Background > (Rect > (MacTitleBar, Breadcrumbs, CodeBlock >
// (LineNumber, Code)), Watermark), taking the strings it keeps over from `params`. Cannot fail.
// `timer`: the operation call whose stages the drawing counts in (none: not timed).
SnapshotTree build_snapshot_tree(config::TakeSnapshotParams params, timing::CallTimer* timer = nullptr);

// Builds the component tree for the settings (consumed) and draws it: the finished canvas
// (premultiplied RGBA, width x height of the measured tree at scale 3) or the first failure.
// Everything built for the call is released before it returns.
Result<canvas::Canvas, SnapshotError> take_snapshot(
    config::TakeSnapshotParams params, timing::CallTimer* timer = nullptr);

} // namespace generator
