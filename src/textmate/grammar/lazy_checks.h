#pragma once

// The checks of the lazy compile that depend only on the grammars a source holds, not on the root
// being compiled (see Grammar): whether a root may leave its includes of other grammars to
// stand-ins, and whether an embedded grammar may be compiled on demand. They read the raw grammars
// of everything an embedded grammar reaches, which can be many (Markdown's code fences reach HTML,
// Vue, TypeScript...), so the built-in collection answers them from build time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textmate/grammar/grammar_source.h"
#include "textmate/grammar/raw_grammar.h"

namespace generator::textmate {

using RawLookup = std::function<const RawGrammar*(std::string_view)>;
using PresenceOf = std::function<GrammarPresence(std::string_view)>;
using IncludedNamesOf = std::function<std::optional<std::vector<std::string>>(std::string_view)>;

class LazyChecks {
public:
    LazyChecks(RawLookup lookup, PresenceOf presence, IncludedNamesOf included_names);

    // Both facts of one grammar, as the built-in collection stores them.
    LazyFacts facts(std::string_view scope, const RawGrammar& raw);
    // Whether `root`, compiled whole and first, may leave each include of another grammar to a
    // stand-in: each is a rule that is never dropped, or missing in both modes.
    bool root_can_defer(const RawGrammar& root);
    // What the raw grammars tell about compiling `raw`, embedded as `scope`, on demand.
    EmbeddedCompile embedded_compile(std::string_view scope, const RawGrammar& raw);
    // Whether an include of another grammar (scope, repository name or empty) is certain to keep a
    // pattern; `missing_ok` answers for a target that is missing.
    bool external_always_kept(std::string_view scope, std::string_view name, bool missing_ok);
    const RawGrammarFacts& facts_of(const RawGrammar& raw);

private:
    // Whether a grammar that `raw` includes, directly or not, includes it back, and how.
    enum class Return { Never, TopLevel, ByName };
    Return comes_back(std::string_view scope, const RawGrammar& raw);

    RawLookup m_lookup;
    PresenceOf m_presence;
    IncludedNamesOf m_included_names;
    std::unordered_set<std::string> m_always_kept; // "scope#name" found always kept
    std::unordered_set<std::string> m_kept_path;
    std::unordered_map<const RawGrammar*, RawGrammarFacts> m_facts;
};

} // namespace generator::textmate
