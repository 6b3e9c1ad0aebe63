#pragma once

// The error the two operations return: one message, raised in Lua as a runtime error.

#include <string>

#include "components/interface/render_error.h"

namespace generator {

struct HostError {
    std::string message;

    static HostError from(const RenderError& error) { return HostError { error.message() }; }
};

} // namespace generator
