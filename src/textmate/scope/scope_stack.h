#pragma once

// The scopes of a token: an immutable, parent-linked list, innermost last. Nodes are interned by
// the grammar registry and stay valid as long as the registry that produced them.

#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

struct ScopeStack {
    const ScopeStack* parent = nullptr; // nullptr for the outermost scope
    std::string_view name; // one scope, e.g. "string.quoted.double.rust"
    unsigned depth = 1; // number of nodes from the outermost down to this one

    // Outermost first.
    std::vector<std::string_view> names() const;
};

} // namespace generator::textmate
