#pragma once

// Injection selectors: comma-separated alternatives, each with an optional `L:`/`R:` priority, made
// of scope-name paths (ordered prefix matches), `-` negation, `( )` grouping and `|` alternation.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

class SelectorNode;

class ScopeMatcher {
public:
    ScopeMatcher(std::shared_ptr<const SelectorNode> root, int priority);
    // `scopes` outermost first.
    bool matches(const std::vector<std::string_view>& scopes) const;
    int priority() const { return m_priority; } // -1 for L:, 1 for R:, else 0

private:
    std::shared_ptr<const SelectorNode> m_root;
    int m_priority;
};

// One matcher per alternative, in selector order.
std::vector<ScopeMatcher> parse_injection_selector(std::string_view selector);

// True when `scope` equals `prefix` or continues it after a dot.
bool scope_matches_prefix(std::string_view scope, std::string_view prefix);

} // namespace generator::textmate
