#pragma once

// Serving the picture on the desktop clipboard.

#include "config.h"
#include "host_error.h"
#include "util/result.h"

namespace generator {

Result<void, HostError> copy_into_clipboard(config::TakeSnapshotParams params);

} // namespace generator
