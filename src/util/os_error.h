#pragma once

// The message of a failed file operation: the system's text, then " (os error N)".

#include <cstring>
#include <string>

namespace generator::util {

inline std::string os_error(int error)
{
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

} // namespace generator::util
