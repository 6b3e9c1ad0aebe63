#pragma once

// Reading the zlib streams the module embeds: the grammars' JSON and their packed form. Used at run
// time by the built-in collection and at build time by the steps that work from its grammars.

#include <cstddef>
#include <optional>
#include <string>

#include "grammar_data.h"

namespace generator::textmate {

// Inflates the zlib stream of `packed_size` bytes at `packed` into `out`, which it must fill
// exactly; false otherwise (or when memory runs out).
bool inflate_exactly(const unsigned char* packed, size_t packed_size, char* out, size_t size);

// The JSON of one embedded grammar; nothing when its stream does not inflate to its size.
std::optional<std::string> embedded_json(const grammar_data::RawGrammar& grammar);

} // namespace generator::textmate
