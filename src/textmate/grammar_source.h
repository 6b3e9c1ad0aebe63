#pragma once

// Where the registry finds raw grammars: the built-in collection, or files in tests and tools.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

// What a source can tell about a grammar without reading it.
enum class GrammarPresence {
    Missing,
    Present,
    // Present, and its top level keeps a pattern whatever its includes of other grammars resolve
    // to (see raw_rule_always_kept), so a pattern list that includes it never drops it.
    TopLevelKept,
};

class GrammarSource {
public:
    virtual ~GrammarSource() = default;
    // Whether the source has a scope, cheaply. The default reads the grammar.
    virtual GrammarPresence presence(std::string_view scope_name) const
    {
        return grammar_json(scope_name) ? GrammarPresence::Present : GrammarPresence::Missing;
    }
    // The raw grammar (TextMate JSON) of a scope name, or nothing when the source lacks it.
    virtual std::optional<std::string> grammar_json(std::string_view scope_name) const = 0;
    // The names of a grammar's repository that grammars of this source include as `scope#name`,
    // or nothing when the source cannot tell cheaply.
    virtual std::optional<std::vector<std::string>> names_included_from_outside(
        std::string_view scope_name) const
    {
        (void)scope_name;
        return std::nullopt;
    }
    // Scope names of the grammars that declare injections into the given root scope.
    virtual std::vector<std::string> injections_into(std::string_view scope_name) const = 0;
};

} // namespace generator::textmate
