#pragma once

// What the build steps work out from the grammars the collection embeds, so that it describes
// exactly what the collection serves: C++ source (and packed data) that the libraries then compile.
// Compiled into the step programs (tools/collection/), not into the libraries, which read the
// results. Errors (an embedded stream that does not inflate...) are messages.

#include <string>

#include "util/result.h"

namespace generator::textmate::build_steps {

// The collection's hints (collection_hints.h). `warning` tells when the lazy compile's facts had to
// be left out (a grammar does not parse).
Result<std::string, std::string> hints_source(std::string& warning);

// The words every match contains of each long regex of the collection, in every anchor variant the
// tokenizer makes of it, as the run-time analysis works them out (regex/known_words.h). `summary`:
// counts for the build's log.
Result<std::string, std::string> known_words_source(std::string& summary);

// Every grammar of the collection packed (grammar/raw_grammar_pack.h), parsed from the embedded JSON
// by the run-time parser itself, so a packed grammar reads back as its JSON parses: one zlib stream
// each in `blob`, and their index (collection_packed.h) as source.
struct PackedGrammars {
    std::string blob;
    std::string index_source;
};
Result<PackedGrammars, std::string> packed_grammars();

} // namespace generator::textmate::build_steps
