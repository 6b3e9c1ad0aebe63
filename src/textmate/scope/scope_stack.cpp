/*
 * Lists a scope path outermost first by filling the result backwards while climbing the parent
 * links.
 */
#include "textmate/scope/scope_stack.h"

namespace generator::textmate {

std::vector<std::string_view> ScopeStack::names() const
{
    std::vector<std::string_view> out(depth);
    const ScopeStack* node = this;
    for (size_t i = depth; i-- > 0 && node; node = node->parent)
        out[i] = node->name;
    return out;
}

} // namespace generator::textmate
