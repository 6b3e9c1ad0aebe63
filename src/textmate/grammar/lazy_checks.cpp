#include "textmate/grammar/lazy_checks.h"

#include <algorithm>

namespace generator::textmate {

LazyChecks::LazyChecks(RawLookup lookup, PresenceOf presence, IncludedNamesOf included_names)
    : m_lookup(std::move(lookup))
    , m_presence(std::move(presence))
    , m_included_names(std::move(included_names))
{
}

LazyFacts LazyChecks::facts(std::string_view scope, const RawGrammar& raw)
{
    const bool root = root_can_defer(raw);
    const EmbeddedCompile embedded = embedded_compile(scope, raw);
    return { root, embedded,
        root && embedded == EmbeddedCompile::OnDemand && !facts_of(raw).nested_repositories };
}

bool LazyChecks::external_always_kept(std::string_view scope, std::string_view name, bool missing_ok)
{
    GrammarPresence presence = m_presence(scope);
    if (presence == GrammarPresence::Missing)
        return missing_ok;
    if (name.empty() && presence == GrammarPresence::TopLevelKept)
        return true;
    const RawGrammar* raw = m_lookup(scope);
    if (!raw)
        return missing_ok;
    const RawRule* desc = nullptr;
    if (!name.empty() && !(desc = raw->repository.find(name)))
        return missing_ok;
    std::string key = std::string(scope) + '#' + std::string(name);
    if (m_always_kept.count(key))
        return true;
    // An include cycle between grammars counts as unsure.
    if (!m_kept_path.insert(key).second)
        return false;
    bool kept = raw_rule_always_kept(*raw, desc,
        [this](std::string_view s, std::string_view n) { return external_always_kept(s, n, false); });
    m_kept_path.erase(key);
    if (kept)
        m_always_kept.insert(key);
    return kept;
}

bool LazyChecks::root_can_defer(const RawGrammar& root)
{
    const RawGrammarFacts& facts = facts_of(root);
    if (facts.odd_external)
        return false;
    for (const auto& [scope, name] : facts.external) {
        if (!external_always_kept(scope, name, true))
            return false;
    }
    return true;
}

EmbeddedCompile LazyChecks::embedded_compile(std::string_view scope, const RawGrammar& raw)
{
    const RawGrammarFacts& facts = facts_of(raw);
    if (facts.uses_base || facts.odd_external)
        return EmbeddedCompile::Copied;
    // What it leaves to stand-ins must never be dropped (or be missing in both modes).
    for (const auto& [other, name] : facts.external) {
        if (other != scope && !external_always_kept(other, name, true))
            return EmbeddedCompile::Copied;
    }
    // A rule whose includes all went missing is dropped, but only once finished, so whether it is
    // can depend on what was still being compiled: the order again. So no include may go missing,
    // or each rule must keep a pattern for sure or never be reached while compiled.
    auto external
        = [this](std::string_view s, std::string_view n) { return external_always_kept(s, n, false); };
    bool nothing_missing = !facts.missing_local;
    for (size_t i = 0; nothing_missing && i < facts.external.size(); ++i) {
        const auto& [other, name] = facts.external[i];
        nothing_missing = other == scope || external(other, name);
    }
    if (!nothing_missing) {
        auto present = [this](std::string_view s) { return m_presence(s) != GrammarPresence::Missing; };
        for (const RawRule* rule : raw_rules_maybe_dropped(raw, facts, facts.rules, external)) {
            if (raw_rule_may_recur(raw, facts, rule, present))
                return EmbeddedCompile::Copied;
        }
    }
    // Rules whose context depends on the way in: settled when no other way in is compiled while
    // one is (what it includes may come back only to its top level, once that is under way), and
    // either every way in agrees or the way in that the reference takes first is compiled first
    // here too, which depends on the root.
    if (facts.order_sensitive.empty())
        return EmbeddedCompile::OnDemand;
    switch (comes_back(scope, raw)) {
    case Return::ByName:
        return EmbeddedCompile::Copied;
    case Return::TopLevel:
        return EmbeddedCompile::OnDemandAfterFirstEntryWhole;
    case Return::Never:
        break;
    }
    return facts.entries_agree ? EmbeddedCompile::OnDemand : EmbeddedCompile::OnDemandAfterFirstEntry;
}

const RawGrammarFacts& LazyChecks::facts_of(const RawGrammar& raw)
{
    auto it = m_facts.find(&raw);
    if (it == m_facts.end())
        it = m_facts.emplace(&raw, analyze_raw_grammar(raw, m_included_names(raw.scope_name))).first;
    return it->second;
}

LazyChecks::Return LazyChecks::comes_back(std::string_view scope, const RawGrammar& raw)
{
    // Breadth first through the grammars it includes, and theirs; reading them costs some parsing,
    // but only for the few grammars whose nested repositories need this.
    Return back = Return::Never;
    std::vector<std::string_view> queue;
    std::unordered_set<std::string_view> seen { scope };
    auto add = [&](const RawGrammar& other) {
        for (const auto& [included, name] : facts_of(other).external) {
            if (included == scope && &other != &raw) {
                // A name it lacks compiles nothing there, and one that reaches no order-sensitive
                // rule compiles the same whenever it comes.
                const RawRule* desc = name.empty() ? nullptr : raw.repository.find(name);
                if (name.empty())
                    back = std::max(back, Return::TopLevel);
                else if (desc && raw_rule_reaches_order_sensitive(raw, desc))
                    back = Return::ByName;
            }
            if (seen.insert(included).second)
                queue.push_back(included);
        }
    };
    add(raw);
    for (size_t i = 0; i < queue.size() && back != Return::ByName; ++i) {
        const RawGrammar* other
            = m_presence(queue[i]) == GrammarPresence::Missing ? nullptr : m_lookup(queue[i]);
        if (other)
            add(*other);
    }
    return back;
}

} // namespace generator::textmate
