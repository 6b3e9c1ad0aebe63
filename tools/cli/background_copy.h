#pragma once

// --copy: the picture stays on the clipboard after codepix has returned, as with xclip and
// wl-copy, served by a process of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "util/result.h"

namespace codepix {

// Forks a server that leaves the shell's session (its own session, the standard streams on
// /dev/null, the root folder as its working folder) and serves png on the regular clipboard until
// another program replaces it. Returns once the picture is on offer, or with the reason it is not
// (no clipboard reachable, the server failed); the caller may then exit.
// Call it with no other thread running: the server is a fork of this process.
generator::Result<void, std::string> serve_in_background(
    std::vector<uint8_t> png, const generator::clipboard::Displays& displays);

} // namespace codepix
