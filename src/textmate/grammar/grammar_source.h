#pragma once

// Where the registry finds raw grammars: the built-in collection, or files in tests and tools.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generator::textmate {

struct RawGrammar;

// What a source can tell about a grammar without reading it.
enum class GrammarPresence {
    Missing,
    Present,
    // Present, and its top level keeps a pattern whatever its includes of other grammars resolve
    // to (see raw_rule_always_kept), so a pattern list that includes it never drops it.
    TopLevelKept,
};

// How an embedded grammar may be compiled in the lazy mode, as far as the source's grammars tell
// (see Grammar): copied from a full compile in reference order, on demand, or on demand once the
// way in that the reference takes first is known to be taken first here too.
enum class EmbeddedCompile : unsigned char {
    Copied,
    OnDemand,
    // Rules whose context depends on the way in: on demand when the way in that the reference takes
    // first is compiled first here too, and, for the second, when that way is its top level (a
    // grammar it reaches includes it back whole).
    OnDemandAfterFirstEntry,
    OnDemandAfterFirstEntryWhole,
};

// What the lazy compile needs to know of a grammar, read from the source's grammars alone.
struct LazyFacts {
    bool root_can_defer = false; // as a root, its includes of other grammars may wait for stand-ins
    EmbeddedCompile embedded = EmbeddedCompile::Copied;
    // As a root, its own rules may be compiled when a scan first needs them too: it may wait for
    // stand-ins, compiles on demand, and has no nested repository (each rule has one context).
    bool root_rules_on_demand = false;
    bool operator==(const LazyFacts&) const = default;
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
    // The grammar of a scope name parsed, or nullptr when the source lacks it or it does not parse.
    // The default parses grammar_json.
    virtual std::unique_ptr<RawGrammar> raw_grammar(std::string_view scope_name) const;
    // The names of a grammar's repository that grammars of this source include as `scope#name`,
    // or nothing when the source cannot tell cheaply.
    virtual std::optional<std::vector<std::string>> names_included_from_outside(
        std::string_view scope_name) const
    {
        (void)scope_name;
        return std::nullopt;
    }
    // The lazy compile's facts of a grammar, when the source knows them without reading grammars
    // (the built-in collection works them out at build time); nothing otherwise.
    virtual std::optional<LazyFacts> lazy_facts(std::string_view scope_name) const
    {
        (void)scope_name;
        return std::nullopt;
    }
    // Whether the grammar of a scope reads and its repository defines `name` (empty: whether it
    // reads at all), when the source can tell without reading it; nothing otherwise.
    virtual std::optional<bool> defines(std::string_view scope_name, std::string_view name) const
    {
        (void)scope_name;
        (void)name;
        return std::nullopt;
    }
    // Scope names of the grammars that declare injections into the given root scope.
    virtual std::vector<std::string> injections_into(std::string_view scope_name) const = 0;
};

} // namespace generator::textmate
