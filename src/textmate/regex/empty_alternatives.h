#pragma once

// The C and C++ grammars join their tokens with a "space or comment" group whose last alternatives
// all match nothing: `(<comment>|\s++|(?<=\W)|(?=\W)|^|\n?$|\A|\Z)`, a dozen times in one pattern.
// When what follows fails, Oniguruma backtracks into each empty alternative that holds in turn and
// tries the same rest again from the same place, for every such group: a big declaration pattern
// cost 12 us at the start of every line.

#include <string>
#include <string_view>

namespace generator::textmate {

// `pattern` with each such tail of empty alternatives made one atomic group, tried where the first
// of them was: what follows is tried from an empty match once instead of once per alternative that
// holds. The alternatives that consume ("\n" before the end, U+FFFF for a replaced \A) stay after
// it, as before: they only apply where (?=\W) holds, which comes earlier. So the pattern matches
// exactly as before, groups included. Unchanged in extended mode or without such a tail.
std::string collapse_empty_alternatives(std::string_view pattern);

} // namespace generator::textmate
