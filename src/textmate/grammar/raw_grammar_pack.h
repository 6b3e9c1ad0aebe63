#pragma once

// Raw grammars in a packed binary form, made at build time from the parsed JSON: reading one back is
// a walk over words and views into its own buffer, with none of JSON's parsing, copies and
// allocations (the C++ grammar's 770 KB of JSON took a quarter of a first highlight to parse).

#include <cstddef>
#include <memory>
#include <string>

#include "textmate/grammar/raw_grammar.h"

namespace generator::textmate {

// The grammar packed: every field of every rule, rules by their index.
std::string pack_raw_grammar(const RawGrammar& grammar);

// The grammar of a packed buffer of `size` bytes, which it keeps and views; nullptr when the buffer
// is not one that pack_raw_grammar made.
std::unique_ptr<RawGrammar> unpack_raw_grammar(std::unique_ptr<char[]> buffer, size_t size);

} // namespace generator::textmate
