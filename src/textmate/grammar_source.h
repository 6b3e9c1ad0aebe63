#pragma once

// Where the registry finds raw grammars: the built-in collection, or files in tests and tools.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

class GrammarSource {
public:
    virtual ~GrammarSource() = default;
    // The raw grammar (TextMate JSON) of a scope name, or nothing when the source lacks it.
    virtual std::optional<std::string> grammar_json(std::string_view scope_name) const = 0;
    // Scope names of the grammars that declare injections into the given root scope.
    virtual std::vector<std::string> injections_into(std::string_view scope_name) const = 0;
};

} // namespace generator::textmate
