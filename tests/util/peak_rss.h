#pragma once

// The process's peak resident memory since the last reset, to show that something was refused
// before a large allocation. Linux only (/proc/self/clear_refs and VmHWM).

#include <fstream>
#include <optional>
#include <string>

// Starts a new peak at the current resident size; false where the kernel does not offer it.
inline bool reset_peak_rss()
{
    std::ofstream clear("/proc/self/clear_refs");
    return static_cast<bool>(clear << "5") && static_cast<bool>(clear.flush());
}

// VmHWM in bytes.
inline std::optional<size_t> peak_rss_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return size_t(std::stoull(line.substr(6))) * 1024;
    }
    return std::nullopt;
}
