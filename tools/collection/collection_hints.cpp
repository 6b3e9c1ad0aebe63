// Build step: writes the built-in collection's hints (collection_hints.h) as C++.
//   collection_hints OUTPUT.cpp

#include <cstdio>

#include "step_output.h"
#include "textmate/collection/build_steps.h"

// Generates the hints source and writes it to the named file, telling the build the outcome by
// exit status: 2 for wrong arguments, 1 when generating or writing fails, else 0.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: collection_hints OUTPUT.cpp\n");
        return 2;
    }
    std::string warning;
    auto source = generator::textmate::build_steps::hints_source(warning);
    // Printed before the result is checked, so it shows on failure too; alone it does not fail the
    // step.
    if (!warning.empty())
        std::fprintf(stderr, "collection_hints: %s\n", warning.c_str());
    if (!source) {
        std::fprintf(stderr, "collection_hints: %s\n", source.error().c_str());
        return 1;
    }
    return generator::tools::write_step_output("collection_hints", argv[1], *source) ? 0 : 1;
}
