#pragma once

// What the built-in collection can tell about a grammar without inflating it (see SourceHints),
// worked out from the embedded grammars at build time by hints_step.cpp.

#include <cstddef>

#include "textmate/grammar/grammar_source.h"

namespace generator::textmate::collection_hints {

struct Hint {
    const char* scope_name;
    bool top_level_kept;
    const char* included_names; // separated by "\n"
    // The lazy compile's checks, answered from the whole collection (see LazyChecks); unknown for a
    // grammar whose own scope name differs from the one it is served under.
    bool lazy_facts_known;
    LazyFacts lazy_facts;
    // Those of `included_names` that its repository defines, separated by "\n"; null when it is not
    // known that every grammar of the collection reads.
    const char* defined_names;
};

// One per scope that the collection serves.
extern const Hint kHints[];
extern const std::size_t kHintCount;

} // namespace generator::textmate::collection_hints
