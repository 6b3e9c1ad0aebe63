// Stand-ins until saving and the clipboard land, so that the module links and loads.

#include "copy.h"
#include "save.h"

namespace generator {

Result<void, HostError> save_snapshot(config::TakeSnapshotParams)
{
    return make_error(HostError { "not available yet" });
}

Result<void, HostError> copy_into_clipboard(config::TakeSnapshotParams)
{
    return make_error(HostError { "not available yet" });
}

} // namespace generator
