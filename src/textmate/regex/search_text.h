#pragma once

// What the regex layer searches, and what a search says.

#include <cstdint>

namespace generator::textmate {

// The string being searched. `generation` identifies its content for the search memo: every new line
// and every capture substring gets a fresh one.
struct SearchText {
    const unsigned char* begin;
    const unsigned char* end;
    uint64_t generation;
};

enum class SearchStatus { Match, NoMatch, Error };

// What a search or match call's raw result (see CompiledPattern) means.
inline SearchStatus status_of(int raw)
{
    return raw >= 0 ? SearchStatus::Match : raw == -1 ? SearchStatus::NoMatch : SearchStatus::Error;
}

} // namespace generator::textmate
