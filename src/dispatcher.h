#pragma once

// The shared dispatcher behind the module's Lua functions.

#include <lua.hpp>

#include "config.h"
#include "host_error.h"
#include "util/result.h"

namespace generator {

using Operation = Result<void, HostError> (*)(config::TakeSnapshotParams);

// Creates the Lua function that reads the settings table on the top of the stack, runs `operation`
// with it and returns nil, or raises the error as a Lua error string. The function is anchored in
// the registry for the life of the state; returns its reference. Leaves the stack as it was.
int publish_operation(lua_State* L, Operation operation);

} // namespace generator
