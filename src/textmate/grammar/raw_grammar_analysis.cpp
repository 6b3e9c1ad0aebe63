/*
 * Answers questions about a grammar by walking its raw rules as the compiler would, without
 * compiling anything. for_each_child gives the edges out of one rule, and the walks are built on
 * it: Analysis records under which chain of nested repositories each rule is reached, and
 * raw_rule_may_recur looks for a way back to its start. KeptCheck does its own recursion, because
 * it needs a yes or no from each branch. The free functions at the end create these helpers for
 * one call; those that ask Analysis a further question must call run() first, as it finds the
 * order-sensitive rules.
 */
#include "textmate/grammar/raw_grammar.h"

#include <unordered_map>
#include <unordered_set>

// What the lazy compile needs to know of raw grammars (see raw_grammar.h): which rules an include
// reaches in which context, whether a rule is sure to keep a pattern, and where the order of the
// eager walk shows.

namespace generator::textmate {

namespace {

    // The rules a compiled rule reaches, as Grammar::compile_rule walks them: retokenized captures
    // under the rule's own repository, then its patterns under that repository overlaid by the rule's
    // nested one (include-only rules only). `on_rule` sees rules written in place, `on_include`
    // include strings.
    template<typename OnRule, typename OnInclude>
    void for_each_child(const RawRule& rule, bool& overlays, OnRule on_rule, OnInclude on_include)
    {
        // A capture matters only when it has patterns of its own to retokenize with; others lead
        // to no further rules.
        auto captures = [&](const RawCaptures& list) {
            if (list) {
                for (const auto& c : *list) {
                    if (c.rule->patterns)
                        on_rule(c.rule, false);
                }
            }
        };
        // An empty `match` counts as absent, but `begin` counts as soon as it is present, even
        // when empty.
        const bool match = rule.match && !rule.match->empty();
        const bool include_only = !match && !rule.begin;
        // A match rule ends here, so any patterns, include or repository it also carries are
        // ignored.
        if (match) {
            captures(rule.captures);
            return;
        }
        if (!include_only) {
            // A present but empty beginCaptures still hides `captures`. With only `captures`
            // given, the same list is walked twice, for begin and for end.
            captures(rule.begin_captures ? rule.begin_captures : rule.captures);
            const bool is_while = rule.while_ && !rule.while_->empty();
            const auto& end = is_while ? rule.while_captures : rule.end_captures;
            captures(end ? end : rule.captures);
        }
        // Written to the caller's variable before any pattern is reported, because the callbacks
        // read it to decide whether to enter the nested repository. A rule with `begin` leaves it
        // false, so its own repository is never consulted.
        overlays = include_only && rule.repository;
        if (rule.patterns) {
            for (const RawRule* p : *rule.patterns) {
                // An entry with an include stands for its target alone: the entry itself is not
                // reported and its other keys do not count.
                if (p->include && !p->include->empty())
                    on_include(*p->include);
                else
                    on_rule(p, true);
            }
        } else if (include_only && rule.include && !rule.include->empty()) {
            on_include(*rule.include);
        }
    }

    // Walks one grammar and gathers its RawGrammarFacts. A chain number says which nested
    // repositories are in force, and a rule met under two different numbers is a conflict. m_self
    // plays the top level as an ordinary rule, so the walks need no special case for it; its
    // address serves as a key, so the object must stay in place.
    class Analysis {
    public:
        Analysis(const RawGrammar& grammar, const std::optional<std::vector<std::string>>& entry_names)
            : m_grammar(grammar)
            , m_entry_names(entry_names)
        {
            if (grammar.patterns)
                m_self.patterns = *grammar.patterns;
        }

        RawGrammarFacts run()
        {
            // nullptr stands for the top level in the results, which is why visit() leaves m_self
            // out of the list.
            m_facts.rules.push_back(nullptr);
            // The order decides which chain counts as a rule's first: top level, then repository,
            // then injections, each starting from the grammar's own repository.
            visit(&m_self, 0);
            for (const auto& [name, rule] : m_grammar.repository.entries)
                visit(rule, 0);
            for (const auto& [selector, rule] : m_grammar.injections)
                visit(rule, 0);
            // Has to wait until every visit is done, since refers_to_overlay needs the full set of
            // nested names. A rule can be in conflict several times, so the insert also removes
            // repeats.
            for (const RawRule* rule : m_conflicts) {
                if (refers_to_overlay(rule) && m_sensitive.insert(rule).second)
                    m_facts.order_sensitive.push_back(rule);
            }
            if (!m_sensitive.empty())
                m_facts.entries_agree = entries_agree(nullptr, false);
            if (m_facts.nested_repositories) {
                m_facts.conflicted.insert(m_conflicts.begin(), m_conflicts.end());
                for (const auto& [rule, chain] : m_seen) {
                    std::vector<const RawRule*> owners;
                    // Follows parents from the innermost owner outwards and inserts at the front.
                    // If chain 2 is B inside chain 1, and chain 1 is A, the result is A, B.
                    for (size_t c = chain; c != 0; c = m_chains[c].parent)
                        owners.insert(owners.begin(), m_chains[c].owner);
                    m_facts.chains.emplace(rule, std::move(owners));
                }
            }
            // The facts are moved out, but m_sensitive and m_chains stay behind for the questions
            // asked after run().
            return std::move(m_facts);
        }

        // See raw_rule_reaches_order_sensitive; run() first.
        bool reaches_sensitive(const RawRule* rule)
        {
            std::unordered_map<const RawRule*, size_t> arrivals;
            arrive(rule ? rule : &m_self, 0, arrivals);
            for (const auto& [reached, chain] : arrivals) {
                if (m_sensitive.count(reached))
                    return true;
            }
            return false;
        }

        // See raw_entries_agree_after; run() first.
        bool entries_agree(const RawRule* first, bool has_first)
        {
            // Rules that `first` reaches have their context fixed by it, so later entries cannot
            // change them and they are left out of the comparison.
            std::unordered_map<const RawRule*, size_t> settled;
            if (has_first)
                arrive(first ? first : &m_self, 0, settled);
            std::unordered_map<const RawRule*, size_t> agreed;
            for (const RawRule* entry : entries()) {
                std::unordered_map<const RawRule*, size_t> arrivals;
                arrive(entry, 0, arrivals);
                for (const auto& [rule, chain] : arrivals) {
                    if (!m_sensitive.count(rule) || settled.count(rule))
                        continue;
                    // Every entry is walked afresh, as if compiled alone. If the top level reaches
                    // a rule under chain 1 and a repository entry reaches it under chain 0, the
                    // answer is false.
                    auto [it, fresh] = agreed.try_emplace(rule, chain);
                    if (!fresh && it->second != chain)
                        return false;
                }
            }
            return true;
        }

    private:
        // Chains of nested repositories, interned: chain 0 is the grammar's own repository alone.
        struct Chain {
            size_t parent;
            const RawRule* owner;
        };

        size_t overlay(size_t chain, const RawRule* owner)
        {
            // Reusing the number for the same parent and owner is what lets the rest of the class
            // compare chains by comparing numbers. The search starts at 1, as slot 0 has no owner.
            for (size_t i = 1; i < m_chains.size(); ++i) {
                if (m_chains[i].parent == chain && m_chains[i].owner == owner)
                    return i;
            }
            m_chains.push_back({ chain, owner });
            m_facts.nested_repositories = true;
            // One owner may appear in several chains but is listed only once, with its names.
            if (m_overlay_owners.insert(owner).second) {
                m_facts.overlay_owners.push_back(owner);
                for (const auto& [name, rule] : owner->repository->entries) {
                    m_overlay_names.insert(name);
                    m_facts.overlay_names.insert(name);
                }
            }
            return m_chains.size() - 1;
        }

        const RawRule* find(size_t chain, std::string_view name) const
        {
            // The innermost repository wins, and the grammar's own is asked last.
            for (size_t c = chain; c != 0; c = m_chains[c].parent) {
                if (const RawRule* found = m_chains[c].owner->repository->find(name))
                    return found;
            }
            return m_grammar.repository.find(name);
        }

        void visit(const RawRule* rule, size_t chain, bool as_pattern = true)
        {
            // Done before the test for an earlier visit: a rule first met as a capture, which is
            // not listed, must still be listed when it later turns up as a pattern.
            if (as_pattern && rule != &m_self && m_pattern_rules.insert(rule).second)
                m_facts.rules.push_back(rule);
            // Each rule is expanded only on its first visit, under that chain. This ends cycles
            // and keeps the number of chains finite, while a later visit under another chain is
            // just noted as a conflict.
            auto [it, inserted] = m_seen.try_emplace(rule, chain);
            if (!inserted) {
                if (it->second != chain)
                    m_conflicts.push_back(rule);
                return;
            }
            bool overlays = false;
            size_t inner = chain;
            for_each_child(
                *rule, overlays,
                [&](const RawRule* child, bool in_patterns) {
                    // The nested chain is made when the first child needs it, so a repository on a
                    // rule without children creates none.
                    if (in_patterns && overlays && inner == chain)
                        inner = overlay(chain, rule);
                    visit(child, in_patterns ? inner : chain, in_patterns);
                },
                [&](std::string_view include) {
                    if (overlays && inner == chain)
                        inner = overlay(chain, rule);
                    this->include(include, inner);
                });
        }

        void include(std::string_view include, size_t chain)
        {
            // What `$base` means depends on the root being compiled, so the walk stops here and
            // only notes it.
            if (include == "$base" || include == "#$base") {
                m_facts.uses_base = true;
                return;
            }
            if (include == "$self" || include == "#$self") {
                // Keeps the current chain instead of going back to 0, so the top level reached
                // from inside a nested repository counts as a conflict.
                visit(&m_self, chain);
                return;
            }
            size_t sharp = include.find('#');
            if (sharp == 0) {
                if (const RawRule* target = find(chain, include.substr(1)))
                    visit(target, chain);
                else
                    m_facts.missing_local = true;
                return;
            }
            // "a.b#c" splits into scope "a.b" and name "c"; without a '#' the whole text is the
            // scope and the name stays empty.
            std::string_view scope = include.substr(0, sharp);
            std::string_view name
                = sharp == std::string_view::npos ? std::string_view() : include.substr(sharp + 1);
            if (!name.empty() && name[0] == '$')
                m_facts.odd_external = true;
            m_facts.external.emplace_back(scope, name);
            // A grammar that names itself is compiled in its own top repository when embedded.
            if (scope == m_grammar.scope_name) {
                if (name.empty())
                    visit(&m_self, 0);
                else if (const RawRule* target = m_grammar.repository.find(name))
                    visit(target, 0);
            }
        }

        std::vector<const RawRule*> entries() const
        {
            // The top level can always be entered. If the names other grammars use are unknown,
            // every repository rule has to count as a way in; known names that this grammar lacks
            // are skipped.
            std::vector<const RawRule*> out { &m_self };
            if (m_entry_names) {
                for (const auto& name : *m_entry_names) {
                    if (const RawRule* rule = m_grammar.repository.find(name))
                        out.push_back(rule);
                }
            } else {
                for (const auto& [name, rule] : m_grammar.repository.entries)
                    out.push_back(rule);
            }
            return out;
        }

        // The chain under which a depth-first compile from `rule` first reaches each rule.
        void arrive(const RawRule* rule, size_t chain, std::unordered_map<const RawRule*, size_t>& first)
        {
            // The first arrival wins and is not compared with later ones, unlike in visit(). The
            // caller's map holds all the state, so walks from different entries do not affect each
            // other.
            if (!first.try_emplace(rule, chain).second)
                return;
            bool overlays = false;
            size_t inner = chain;
            // Used for patterns and includes but not for captures, which stay under the chain the
            // rule itself was reached in.
            auto enter = [&]() {
                if (overlays && inner == chain)
                    inner = overlay(chain, rule);
            };
            for_each_child(
                *rule, overlays,
                [&](const RawRule* child, bool in_patterns) {
                    if (in_patterns)
                        enter();
                    arrive(child, in_patterns ? inner : chain, first);
                },
                [&](std::string_view include) {
                    enter();
                    if (include == "$self" || include == "#$self") {
                        arrive(&m_self, inner, first);
                    } else if (include.size() > 1 && include[0] == '#') {
                        if (const RawRule* target = find(inner, include.substr(1)))
                            arrive(target, inner, first);
                    } else if (include[0] != '$') {
                        // for_each_child passes no empty include, so reading the first character
                        // is fine. Other grammars are not followed; only the grammar's own scope
                        // leads back in, under chain 0.
                        size_t sharp = include.find('#');
                        if (include.substr(0, sharp) == m_grammar.scope_name) {
                            const RawRule* target = sharp == std::string_view::npos
                                ? &m_self
                                : m_grammar.repository.find(include.substr(sharp + 1));
                            if (target)
                                arrive(target, 0, first);
                        }
                    }
                });
        }

        // Whether a rule's subgraph, followed through every repository a name could resolve in,
        // looks up a name that a nested repository defines.
        bool refers_to_overlay(const RawRule* start)
        {
            // Errs on the side of yes: it ignores which chain is in force and asks only whether
            // some name below could be caught by a nested repository.
            std::vector<const RawRule*> stack { start };
            std::unordered_set<const RawRule*> done;
            while (!stack.empty()) {
                const RawRule* rule = stack.back();
                stack.pop_back();
                if (!done.insert(rule).second)
                    continue;
                bool found = false;
                bool overlays = false;
                for_each_child(
                    *rule, overlays, [&](const RawRule* child, bool) { stack.push_back(child); },
                    [&](std::string_view include) {
                        if (include == "$self") {
                            stack.push_back(&m_self);
                        } else if (include.size() > 1 && include[0] == '#') {
                            std::string_view name = include.substr(1);
                            if (m_overlay_names.count(std::string(name)))
                                found = true;
                            // Following the grammar's own repository is enough, because a name
                            // that a nested one defines has already settled the answer.
                            if (const RawRule* top = m_grammar.repository.find(name))
                                stack.push_back(top);
                        }
                    });
                if (found)
                    return true;
            }
            return false;
        }

        const RawGrammar& m_grammar;
        std::optional<std::vector<std::string>> m_entry_names; // a copy: callers may pass a temporary
        // The top level as a rule, holding only a copy of the grammar's patterns.
        RawRule m_self;
        RawGrammarFacts m_facts;
        // Slot 0 is a placeholder for the grammar's own repository; loops over parents stop at it
        // and never read its owner.
        std::vector<Chain> m_chains { { 0, nullptr } };
        // The chain each rule was first visited under, which later visits are compared with.
        std::unordered_map<const RawRule*, size_t> m_seen;
        std::unordered_set<const RawRule*> m_pattern_rules;
        std::unordered_set<const RawRule*> m_sensitive;
        // May hold the same rule more than once.
        std::vector<const RawRule*> m_conflicts;
        std::unordered_set<const RawRule*> m_overlay_owners;
        // Kept apart from the facts, which run() moves away.
        std::unordered_set<std::string> m_overlay_names;
    };

    // See raw_rule_always_kept. Rules on the current path count as unsure, which also ends cycles.
    class KeptCheck {
    public:
        // `facts` (with nested repositories): where rules sit, so each is checked in its context.
        KeptCheck(
            const RawGrammar& grammar, const ExternalKept& external, const RawGrammarFacts* facts = nullptr)
            : m_grammar(grammar)
            , m_external(external)
            , m_facts(facts)
        {
            if (grammar.patterns)
                m_self.patterns = *grammar.patterns;
        }

        bool rule(const RawRule* rule, const std::vector<const RawRule*>& chain)
        {
            if (rule->match && !rule->match->empty())
                return true;
            if (m_kept.count(rule))
                return true;
            // A rule that includes itself is still being compiled when it meets itself: kept.
            if (!m_stack.empty() && m_stack.back() == rule)
                return true;
            // Unsure answers are not remembered, so a tangled grammar could be walked over and
            // over; the budget caps that for the object's whole life, after which rules not yet
            // settled count as unsure. It is tested first so that a refused rule never enters
            // m_path.
            if (++m_steps > 200000 || !m_path.insert(rule).second)
                return false;
            m_stack.push_back(rule);
            // A rule reached under several chains is compiled in whichever comes first: below it,
            // a name that a nested repository defines is unsure.
            const bool conflicted = m_facts && m_facts->conflicted.count(rule);
            // A counter rather than a flag, as conflicted rules can be nested in each other;
            // leaving the inner one must not clear the outer one's mark.
            m_unsure += conflicted;
            bool kept;
            if (!rule->begin) {
                std::vector<const RawRule*> inner = chain;
                // Only a rule without `begin` puts its repository in force, as in for_each_child.
                if (rule->repository)
                    inner.push_back(rule);
                if (rule->patterns)
                    kept = rule->patterns->empty() || any(*rule->patterns, inner);
                else if (rule->include && !rule->include->empty())
                    kept = include(*rule->include, inner);
                else
                    kept = true;
            } else {
                // Without patterns there is nothing to go missing.
                kept = !rule->patterns || rule->patterns->empty() || any(*rule->patterns, chain);
            }
            // Undoes the three changes made on entry, so that a sibling checked next sees only its
            // real ancestors.
            m_unsure -= conflicted;
            m_stack.pop_back();
            m_path.erase(rule);
            // Only a yes holds in any context: a no may come from a rule on the path.
            if (kept)
                m_kept.insert(rule);
            return kept;
        }

        const RawRule* self() const { return &m_self; }

        // Where `rule` is first compiled, as far as `facts` tell.
        std::vector<const RawRule*> chain_of(const RawRule* rule) const
        {
            if (m_facts) {
                auto it = m_facts->chains.find(rule);
                if (it != m_facts->chains.end())
                    return it->second;
            }
            return {};
        }

    private:
        bool any(const std::vector<const RawRule*>& patterns, const std::vector<const RawRule*>& chain)
        {
            // One kept pattern is enough for the list to survive, so the search stops at the
            // first.
            for (const RawRule* p : patterns) {
                if (p->include && !p->include->empty() ? include(*p->include, chain) : rule(p, chain))
                    return true;
            }
            return false;
        }

        bool include(std::string_view include, const std::vector<const RawRule*>& chain)
        {
            if (include == "$self")
                return rule(&m_self, chain);
            if (include.empty() || include[0] == '$')
                return false; // `$base`: unknown here
            if (include[0] != '#') {
                // Without a callback every other grammar is unsure, and so is a name starting with
                // '$', for which the callback is not even asked.
                size_t sharp = include.find('#');
                std::string_view scope = include.substr(0, sharp);
                std::string_view name
                    = sharp == std::string_view::npos ? std::string_view() : include.substr(sharp + 1);
                return m_external && !(!name.empty() && name[0] == '$') && m_external(scope, name);
            }
            if (include.size() < 2 || include[1] == '$')
                return false;
            std::string_view name = include.substr(1);
            // Innermost repository first, as in Analysis::find. The target is checked under the
            // full chain, not just the part up to the repository that defined it.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (const RawRule* found = (*it)->repository->find(name))
                    return rule(found, chain);
            }
            // m_unsure is raised only when m_facts is set, so the pointer is valid here.
            if (m_unsure && m_facts->overlay_names.count(name))
                return false;
            const RawRule* found = m_grammar.repository.find(name);
            // A name found nowhere is an include that goes missing, so it keeps nothing.
            return found && rule(found, chain);
        }

        const RawGrammar& m_grammar;
        // A reference, so the caller's function must outlive the check.
        const ExternalKept& m_external;
        const RawGrammarFacts* m_facts;
        int m_unsure = 0;
        RawRule m_self;
        // The rules being checked right now, for a quick test; m_stack holds the same rules in
        // order, to tell direct self-inclusion from a longer cycle.
        std::unordered_set<const RawRule*> m_path;
        std::vector<const RawRule*> m_stack;
        std::unordered_set<const RawRule*> m_kept;
        size_t m_steps = 0;
    };

} // namespace

RawGrammarFacts analyze_raw_grammar(
    const RawGrammar& grammar, const std::optional<std::vector<std::string>>& entry_names)
{
    return Analysis(grammar, entry_names).run();
}

void SourceHints::add(const RawGrammar& grammar)
{
    // No callback is passed, so a top level that depends on other grammars to keep a pattern is
    // not recorded.
    if (raw_rule_always_kept(grammar, nullptr))
        top_level_kept.insert(grammar.scope_name);
    // An include of "a.b#c" adds "c" under "a.b", while a plain "a.b" adds nothing. The strings
    // are copied, as the pairs only view this grammar's text.
    for (const auto& [target, name] : analyze_raw_grammar(grammar).external) {
        if (!name.empty())
            included_names[std::string(target)].emplace(name);
    }
}

bool raw_rule_reaches_order_sensitive(const RawGrammar& grammar, const RawRule* rule)
{
    Analysis analysis(grammar, std::nullopt);
    analysis.run();
    return analysis.reaches_sensitive(rule);
}

bool raw_entries_agree_after(const RawGrammar& grammar, const RawRule* first,
    const std::optional<std::vector<std::string>>& entry_names)
{
    Analysis analysis(grammar, entry_names);
    analysis.run();
    // Passing true makes a null `first` mean the top level rather than no first compile at all.
    return analysis.entries_agree(first, true);
}

bool raw_rule_always_kept(const RawGrammar& grammar, const RawRule* rule, const ExternalKept& external)
{
    KeptCheck check(grammar, external);
    return check.rule(rule ? rule : check.self(), {});
}

std::vector<const RawRule*> raw_rules_maybe_dropped(const RawGrammar& grammar, const RawGrammarFacts& facts,
    const std::vector<const RawRule*>& rules, const ExternalKept& external)
{
    // A single check serves the whole list, so a rule proven kept once is not walked again. The
    // facts are needed only when nested repositories exist; without them each rule is checked
    // under the grammar's own repository.
    KeptCheck check(grammar, external, facts.nested_repositories ? &facts : nullptr);
    std::vector<const RawRule*> out;
    for (const RawRule* rule : rules) {
        if (!check.rule(rule ? rule : check.self(), check.chain_of(rule)))
            out.push_back(rule);
    }
    return out;
}

bool raw_rule_may_recur(const RawGrammar& grammar, const RawGrammarFacts& facts, const RawRule* start,
    const std::function<bool(std::string_view)>& present)
{
    RawRule self;
    if (grammar.patterns)
        self.patterns = *grammar.patterns;
    // With the top level as start, a `$self` include pushes this same address and is recognized as
    // a return.
    if (!start)
        start = &self;
    std::vector<const RawRule*> stack;
    std::unordered_set<const RawRule*> done;
    bool recurs = false;
    auto expand = [&](const RawRule* rule) {
        bool overlays = false;
        for_each_child(
            *rule, overlays, [&](const RawRule* child, bool) { stack.push_back(child); },
            [&](std::string_view include) {
                if (include == "$self" || include == "#$self") {
                    stack.push_back(&self);
                } else if (include[0] == '$' || include.substr(0, 2) == "#$") {
                    recurs = true; // `$base`: not followed here
                } else if (include[0] == '#') {
                    std::string_view name = include.substr(1);
                    if (const RawRule* target = grammar.repository.find(name))
                        stack.push_back(target);
                    // The chain in force is not tracked, so every definition the name could have
                    // is followed. That may report a recursion that never happens, but does not
                    // overlook one because of the context.
                    for (const RawRule* owner : facts.overlay_owners) {
                        if (const RawRule* target = owner->repository->find(name))
                            stack.push_back(target);
                    }
                } else {
                    std::string_view scope = include.substr(0, include.find('#'));
                    // Another grammar that is present might include this one again, so it counts
                    // as a return unread; one that is absent leads nowhere.
                    if (scope == grammar.scope_name || present(scope))
                        recurs = true;
                }
            });
    };
    // The start is expanded outside the loop and not put into `done`, so finding it on the stack
    // later means that something below reached it.
    expand(start);
    while (!stack.empty() && !recurs) {
        const RawRule* rule = stack.back();
        stack.pop_back();
        if (rule == start)
            return true;
        if (done.insert(rule).second)
            expand(rule);
    }
    return recurs;
}

} // namespace generator::textmate
