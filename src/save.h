#pragma once

// Saving the picture as a PNG file at the settings' save_path.

#include "config.h"
#include "host_error.h"
#include "util/result.h"

namespace generator {

// Checks save_path (present, ends in ".png", byte for byte) before anything is drawn, renders,
// expands the home directory (parse_save_path) and writes an 8-bit RGBA PNG with straight alpha,
// creating or replacing the file (a symlink: where it points) only by a complete new one, which
// gets the mode of a new file; no folder is created. Every failure is one message: the two path
// checks, the RenderError's text, the environment error, "<system text> (os error N)", or the
// refusal of a target that is not a regular file. After a failure the target is as it was.
Result<void, HostError> save_snapshot(config::TakeSnapshotParams params);

} // namespace generator
