#pragma once

// What the built-in collection can tell about a grammar without inflating it (see SourceHints),
// worked out from the embedded grammars at build time by collection_hints.cpp.

#include <cstddef>

namespace generator::textmate::collection_hints {

struct Hint {
    const char* scope_name;
    bool top_level_kept;
    const char* included_names; // separated by "\n"
};

// One per scope that the collection serves.
extern const Hint k_hints[];
extern const std::size_t k_hint_count;

} // namespace generator::textmate::collection_hints
