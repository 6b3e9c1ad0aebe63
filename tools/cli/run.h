#pragma once

// Carries out one invocation of codepix.

#include <ostream>
#include <string>

#include "options.h"

namespace codepix {

// What the program reads from its surroundings, gathered by main.
struct Surroundings {
    std::string program_folder; // the shipped themes are in its "themes" folder
    std::string home; // HOME; empty when unset
};

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// Runs the invocation: listings and help go to `out`, failures to `err` as "codepix: " and the
// module's message. Returns the exit status.
int run(const Invocation& invocation, const Surroundings& surroundings, std::ostream& out, std::ostream& err);

} // namespace codepix
