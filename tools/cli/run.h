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

enum ExitStatus { k_exit_success = 0, k_exit_failure = 1, k_exit_usage = 2 };

// Runs the invocation: listings and help go to `out`, failures to `err` as "codepix: " and the
// module's message. Returns the exit status.
int run(const Invocation& invocation, const Surroundings& surroundings, std::ostream& out, std::ostream& err);

} // namespace codepix
