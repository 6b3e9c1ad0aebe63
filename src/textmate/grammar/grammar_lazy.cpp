// The lazy compile: stand-ins for other grammars' rules, the checks that tell where the compile
// order cannot matter, and the copy from an eager compile where it can.

#include "textmate/grammar/grammar.h"

#include <algorithm>
#include <cstdint>

#include "textmate/grammar/grammar_parts.h"

namespace generator::textmate {

LazyFacts Grammar::root_facts()
{
    // The source's facts are those of the grammar it serves under the root's scope name.
    if (m_lazy_facts && m_lookup(m_root_scope) == &m_root_raw) {
        if (auto facts = m_lazy_facts(m_root_scope))
            return *facts;
    }
    return m_checks.facts(m_root_scope, m_root_raw);
}

bool Grammar::defers_local(const RawRule* desc)
{
    // A stand-in is never dropped, so only a rule that is sure to keep a pattern may wait for one.
    auto [it, fresh] = m_local_kept.try_emplace(desc, false);
    if (fresh) {
        it->second = raw_rule_always_kept(m_root_raw, desc, [this](std::string_view s, std::string_view n) {
            return m_checks.external_always_kept(s, n, false);
        });
    }
    return it->second;
}

Rule* Grammar::stand_in(DeferredRule deferred)
{
    Rule& rule = m_rules.emplace_back();
    rule.id = unsigned(m_rules.size());
    rule.kind = RuleKind::IncludeOnly;
    rule.stand_in = true;
    rule.deferred = &m_deferred.emplace_back(std::move(deferred));
    return &rule;
}

bool Grammar::instance_can_defer(Instance& inst)
{
    using Mode = Instance::Mode;
    if (inst.mode == Mode::Unknown) {
        std::optional<LazyFacts> known = m_lazy_facts ? m_lazy_facts(inst.scope) : std::nullopt;
        const EmbeddedCompile compile
            = known ? known->embedded : m_checks.embedded_compile(inst.scope, *inst.raw);
        bool ok = compile != EmbeddedCompile::Copied;
        if (compile == EmbeddedCompile::OnDemandAfterFirstEntry
            || compile == EmbeddedCompile::OnDemandAfterFirstEntryWhole) {
            // The way in that the reference takes first must be compiled first here too (and be
            // the top level, when the grammar is included back whole).
            const bool whole = compile == EmbeddedCompile::OnDemandAfterFirstEntryWhole;
            std::optional<const RawRule*> first;
            auto names = m_included_names(inst.scope);
            if (names && names->empty())
                first = nullptr; // nothing includes it but whole
            else
                first = first_entry_into(inst.scope);
            const bool agree = m_checks.facts_of(*inst.raw).entries_agree;
            ok = first && (!whole || *first == nullptr)
                && (agree || raw_entries_agree_after(*inst.raw, *first, names));
            if (ok)
                inst.first_entry = *first ? *first : &inst.self_rule;
        }
        inst.mode = ok ? Mode::OnDemand : Mode::Copied;
    }
    return inst.mode == Mode::OnDemand;
}

Rule* Grammar::defer(std::string_view scope, std::string_view name, const Repo* repo)
{
    // Missing targets give nullptr as in eager mode; the checks before (root_can_defer,
    // instance_can_defer) guarantee that any other target is kept.
    GrammarPresence presence = m_presence(scope);
    if (presence == GrammarPresence::Missing)
        return nullptr;
    const RawRule* desc = nullptr;
    auto included = m_included.find(std::string(scope));
    const bool known_to_exist = (name.empty() && presence == GrammarPresence::TopLevelKept)
        || (m_defines && m_defines(scope, name).value_or(false));
    if (included != m_included.end() || !known_to_exist) {
        const RawGrammar* raw = included != m_included.end() ? included->second->raw : m_lookup(scope);
        if (!raw)
            return nullptr;
        if (!name.empty() && !(desc = raw->repository.find(name)))
            return nullptr;
    }
    if (included != m_included.end()) {
        auto found = included->second->compiled.find(desc ? desc : &included->second->self_rule);
        if (found != included->second->compiled.end())
            return found->second;
    }
    return stand_in({ std::string(scope), std::string(name), desc, repo->find("$base") });
}

void Grammar::materialize(Rule& stand_in)
{
    DeferredRule deferred = *stand_in.deferred;
    stand_in.deferred = nullptr;
    if (deferred.local_repo) {
        if (Rule* target = compile_rule(deferred.desc, deferred.local_repo))
            stand_in.patterns = { target };
        return;
    }
    Instance* inst = instance_for(deferred.scope, deferred.base);
    if (!inst)
        return; // the source lost the grammar since: nothing to include
    const RawRule* desc = deferred.desc;
    if (!desc && !deferred.name.empty() && !(desc = inst->raw->repository.find(deferred.name)))
        return; // the source said it defines the name, yet it does not: nothing to include
    if (!desc)
        desc = &inst->self_rule;
    Rule* target;
    if (auto it = inst->compiled.find(desc); it != inst->compiled.end())
        target = it->second;
    else if (instance_can_defer(*inst))
        target = compile_on_demand(*inst, desc);
    else
        target = copy_from_oracle(*inst, desc);
    if (target)
        stand_in.patterns = { target };
}

Rule* Grammar::compile_on_demand(Instance& inst, const RawRule* desc)
{
    if (const RawRule* first = inst.first_entry) {
        inst.first_entry = nullptr;
        compile_rule(first, inst.repo);
    }
    return compile_rule(desc, inst.repo);
}

std::optional<const RawRule*> Grammar::first_entry_into(const std::string& scope)
{
    // A compile in reference order that stops at the first include into `scope` that compiles
    // something there. Costs what the reference compiles before that point.
    Grammar probe(m_root_raw, m_lookup, m_presence, m_included_names, m_injection_scopes, CompileMode::Eager);
    probe.m_stop_scope = scope;
    probe.ensure_compiled();
    if (!probe.m_stopped)
        probe.compile_all_injections();
    if (!probe.m_stopped)
        return std::nullopt;
    return probe.m_stop_desc;
}

Grammar& Grammar::oracle()
{
    if (!m_oracle) {
        m_oracle = std::make_unique<Grammar>(
            m_root_raw, m_lookup, m_presence, m_included_names, m_injection_scopes, CompileMode::Eager);
        m_oracle->m_record_origins = true;
        m_oracle->ensure_compiled();
        m_oracle->compile_all_injections();
    }
    return *m_oracle;
}

void Grammar::compile_all_injections()
{
    for (size_t i = 0; i < m_injections.size(); ++i)
        injection_rule(i);
}

Grammar::Instance* Grammar::find_instance(const std::string& scope)
{
    if (scope.empty())
        return m_root_instance;
    auto it = m_included.find(scope);
    return it == m_included.end() ? nullptr : it->second;
}

Grammar::Instance* Grammar::counterpart_of(const Instance& theirs)
{
    // Ours for one of the oracle's instances, made on the spot if no stand-in reached it yet.
    if (theirs.scope.empty())
        return m_root_instance;
    if (auto it = m_included.find(theirs.scope); it != m_included.end())
        return it->second;
    Instance* inst = make_instance(*theirs.raw, m_oracle->desc_counterpart(theirs.base, *this));
    inst->scope = theirs.scope;
    m_included.emplace(theirs.scope, inst);
    return inst;
}

const RawRule* Grammar::desc_counterpart(const RawRule* desc, Grammar& to)
{
    // Raw rules are shared by both; only the rules an instance makes up (its top level, whole and
    // as an injection) need translating, from this grammar's instance to `to`'s of the same scope.
    for (Instance& inst : m_instances) {
        if (desc != &inst.self_rule && desc != &inst.as_rule)
            continue;
        Instance* other = &to == m_oracle.get() ? to.find_instance(inst.scope) : to.counterpart_of(inst);
        if (!other)
            return nullptr;
        return desc == &inst.self_rule ? &other->self_rule : &other->as_rule;
    }
    return desc;
}

Rule* Grammar::copy_from_oracle(Instance& inst, const RawRule* desc)
{
    Grammar& full = oracle();
    // Everything a scan can reach was compiled by the full walk; nullptr only if the source changed.
    Instance* theirs = full.find_instance(inst.scope);
    if (!theirs)
        return nullptr;
    auto it = theirs->compiled.find(desc_counterpart(desc, full));
    return it == theirs->compiled.end() ? nullptr : adopt(*it->second);
}

Rule* Grammar::adopt(const Rule& theirs)
{
    auto [their_inst, their_desc] = m_oracle->m_origins.at(&theirs);
    Instance* inst = counterpart_of(*their_inst);
    const RawRule* desc = m_oracle->desc_counterpart(their_desc, *this);
    auto [it, inserted] = inst->compiled.try_emplace(desc, nullptr);
    if (!inserted)
        return it->second;
    Rule& rule = m_rules.emplace_back();
    rule.id = unsigned(m_rules.size());
    it->second = &rule;
    auto copy_name = [this](const NameTemplate& name) {
        return name.present ? name_template(name.text) : NameTemplate {};
    };
    auto copy_captures = [&](const Captures& from) {
        Captures out(from.size());
        for (size_t i = 0; i < from.size(); ++i) {
            if (from[i]) {
                out[i] = CaptureRule { copy_name(from[i]->name), copy_name(from[i]->content_name),
                    from[i]->retokenize ? adopt(*from[i]->retokenize) : nullptr };
            }
        }
        return out;
    };
    rule.kind = theirs.kind;
    rule.name = copy_name(theirs.name);
    rule.content_name = copy_name(theirs.content_name);
    rule.begin = theirs.begin;
    rule.end = theirs.end;
    rule.apply_end_pattern_last = theirs.apply_end_pattern_last;
    rule.has_missing_patterns = theirs.has_missing_patterns;
    rule.begin_captures = copy_captures(theirs.begin_captures);
    rule.end_captures = copy_captures(theirs.end_captures);
    rule.patterns.reserve(theirs.patterns.size());
    for (const Rule* p : theirs.patterns)
        rule.patterns.push_back(adopt(*p));
    return &rule;
}

void Grammar::compile_all()
{
    ensure_compiled();
    compile_all_injections();
    std::vector<Rule*> queue { m_root_rule };
    for (const Injection& injection : m_injections) {
        if (injection.rule)
            queue.push_back(injection.rule);
    }
    std::unordered_set<const Rule*> seen(queue.begin(), queue.end());
    for (size_t i = 0; i < queue.size(); ++i) {
        Rule& rule = *queue[i];
        if (rule.deferred)
            materialize(rule);
        auto visit = [&](Rule* next) {
            if (next && seen.insert(next).second)
                queue.push_back(next);
        };
        for (const Captures* captures : { &rule.begin_captures, &rule.end_captures }) {
            for (const auto& capture : *captures) {
                if (capture)
                    visit(capture->retokenize);
            }
        }
        for (Rule* p : rule.patterns)
            visit(p);
    }
}

} // namespace generator::textmate
