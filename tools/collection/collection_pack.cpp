// Build step: writes the built-in collection's grammars packed (OUTPUT.bin) and their index
// (collection_packed.h) as C++.
//   collection_pack OUTPUT.bin OUTPUT.cpp

#include <cstdio>

#include "step_output.h"
#include "textmate/collection/build_steps.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: collection_pack OUTPUT.bin OUTPUT.cpp\n");
        return 2;
    }
    auto packed = generator::textmate::build_steps::packed_grammars();
    if (!packed) {
        std::fprintf(stderr, "collection_pack: %s\n", packed.error().c_str());
        return 1;
    }
    using generator::tools::write_step_output;
    return write_step_output("collection_pack", argv[1], packed->blob)
            && write_step_output("collection_pack", argv[2], packed->index_source)
        ? 0
        : 1;
}
