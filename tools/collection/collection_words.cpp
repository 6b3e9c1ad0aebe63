// Build step: writes the words table of the built-in collection's long regexes (known_words.h) as C++.
//   collection_words OUTPUT.cpp

#include <cstdio>

#include "step_output.h"
#include "textmate/collection/build_steps.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: collection_words OUTPUT.cpp\n");
        return 2;
    }
    std::string summary;
    auto source = generator::textmate::build_steps::known_words_source(summary);
    if (!source) {
        std::fprintf(stderr, "collection_words: %s\n", source.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "collection_words: %s\n", summary.c_str());
    return generator::tools::write_step_output("collection_words", argv[1], *source) ? 0 : 1;
}
