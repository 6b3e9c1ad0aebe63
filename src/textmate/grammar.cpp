#include "textmate/grammar.h"

#include <algorithm>
#include <cstdint>

namespace generator::textmate {

// One clone of a raw grammar inside this root: the root itself, or an embedded grammar. Each clone
// has its own `$self`, `$base` and compiled rules, as each root's rule ids are its own.
struct Grammar::Instance {
    const RawGrammar* raw = nullptr;
    std::string scope; // as included; empty for the root
    enum class Mode : unsigned char { Unknown, OnDemand, Copied } mode = Mode::Unknown; // lazy mode only
    const RawRule* first_entry = nullptr; // to compile before anything else, where the way in matters
    RawRule self_rule; // {patterns, name: scopeName}
    RawRule as_rule; // the whole grammar as an include-only rule, for injection grammars
    const RawRule* base = nullptr;
    const Repo* repo = nullptr;
    std::unordered_map<const RawRule*, Rule*> compiled;
};

// The repository visible to a rule: the grammar's, overlaid by those of enclosing include-only rules.
struct Grammar::Repo {
    const RawRepository* map = nullptr;
    const Repo* parent = nullptr;
    Instance* instance = nullptr;

    const RawRule* find(std::string_view name) const
    {
        if (name == "$self")
            return &instance->self_rule;
        if (name == "$base")
            return instance->base;
        for (const Repo* r = this; r; r = r->parent) {
            if (r->map) {
                if (const RawRule* found = r->map->find(name))
                    return found;
            }
        }
        return nullptr;
    }
};

// A rule of another grammar that a stand-in waits for: the whole grammar (desc nullptr) or one of
// its repository's rules, and the `$base` the grammar gets if this is what first reaches it.
struct DeferredRule {
    std::string scope;
    const RawRule* desc = nullptr;
    const RawRule* base = nullptr;
};

Grammar::Grammar(const RawGrammar& root, Lookup lookup, Presence presence, IncludedNames included_names,
    std::vector<std::string> injection_scopes, CompileMode mode)
    : m_root_raw(root)
    , m_lookup(std::move(lookup))
    , m_presence(std::move(presence))
    , m_included_names(std::move(included_names))
    , m_mode(mode)
    , m_requested_mode(mode)
    , m_injection_scopes(std::move(injection_scopes))
    , m_root_scope(root.scope_name)
{
}

// Defined here because Instance and Repo are only declared in the header, and destroying the
// deques needs the complete types.
Grammar::~Grammar() = default;

// Sets up two entry rules over the same patterns: self_rule carries the scope name and serves
// includes and the root, as_rule carries the grammar's own name and serves injection grammars.
// Nothing is compiled yet.
Grammar::Instance* Grammar::make_instance(const RawGrammar& raw, const RawRule* base)
{
    Instance& inst = m_instances.emplace_back();
    inst.raw = &raw;
    inst.self_rule.patterns = raw.patterns;
    if (!raw.scope_name.empty())
        inst.self_rule.name = raw.scope_name;
    inst.as_rule.patterns = raw.patterns;
    inst.as_rule.name = raw.name;
    // Without a base given, the grammar is its own `$base`, as for the root and for injection
    // grammars entered directly.
    inst.base = base ? base : &inst.self_rule;
    inst.repo = &m_repos.emplace_back(Repo { &raw.repository, nullptr, &inst });
    return &inst;
}

// The first caller settles `base`; a later caller gets the existing instance and its own base is
// ignored. The root instance is not entered in m_included, so an include that names the root's
// scope gets a separate instance.
Grammar::Instance* Grammar::instance_for(std::string_view scope, const RawRule* base)
{
    if (auto it = m_included.find(std::string(scope)); it != m_included.end())
        return it->second;
    const RawGrammar* raw = m_lookup(scope);
    if (!raw)
        return nullptr;
    Instance* inst = make_instance(*raw, base);
    inst->scope = scope;
    // Registered before any of its rules are compiled, so grammars that include each other find
    // this instance again.
    m_included.emplace(std::string(scope), inst);
    return inst;
}

void Grammar::ensure_compiled()
{
    if (m_compiled)
        return;
    m_compiled = true;
    m_root_instance = make_instance(m_root_raw, nullptr);
    if (m_mode == CompileMode::Lazy && !root_can_defer())
        m_mode = CompileMode::Eager;
    m_root_rule = compile_rule(&m_root_instance->self_rule, m_root_instance->repo);
    if (m_stopped)
        return;

    // Injections apply to the root grammar only: its own `injections`, then the grammars the host
    // lists for the root scope. Sorted stably by priority, so L: entries come first.
    for (const auto& [selector, raw_rule] : m_root_raw.injections) {
        Rule* rule = compile_rule(raw_rule, m_root_instance->repo);
        for (auto& matcher : parse_injection_selector(selector))
            m_injections.push_back({ matcher, rule, matcher.priority(), SIZE_MAX });
    }
    // The selectors are read from the raw grammars alone; no instance is made before compiling.
    m_injection_grammar_rules.assign(m_injection_scopes.size(), nullptr);
    for (size_t i = 0; i < m_injection_scopes.size(); ++i) {
        const RawGrammar* raw = m_lookup(m_injection_scopes[i]);
        if (!raw || !raw->injection_selector || raw->injection_selector->empty())
            continue;
        for (auto& matcher : parse_injection_selector(*raw->injection_selector))
            m_injections.push_back({ matcher, nullptr, matcher.priority(), i });
    }
    std::stable_sort(m_injections.begin(), m_injections.end(),
        [](const Injection& a, const Injection& b) { return a.priority < b.priority; });

    const std::string& root_name
        = m_root_rule->name.present ? m_root_rule->name.text : std::string("unknown");
    m_root_scopes = push_scope(nullptr, root_name);
}

// Returns nullptr when the grammar cannot be found or a probe stops here. The root's own
// injections already have their rule and return at once.
Rule* Grammar::injection_rule(size_t i)
{
    Injection& injection = m_injections[i];
    if (injection.rule)
        return injection.rule;
    // Catches up in list order to the grammar asked for. With nothing compiled yet, a request for
    // source 2 compiles 0, 1 and 2; a later request for source 1 skips the loop and reads the
    // stored rule.
    while (m_injection_grammars_compiled <= injection.source) {
        // A grammar without a selector still gets its instance here, as it would have before the
        // ones after it, and any later grammar that embeds it finds that instance.
        size_t k = m_injection_grammars_compiled++;
        Instance* inst = instance_for(m_injection_scopes[k], nullptr);
        if (inst && inst->raw->injection_selector && !inst->raw->injection_selector->empty()) {
            if (!m_stop_scope.empty() && m_injection_scopes[k] == m_stop_scope) {
                m_stopped = true; // compiled whole, as its top level would be
                return nullptr;
            }
            // Three ways to the same rule: compile it whole, compile it on demand where the checks
            // show that order does not matter, or copy it from the full compile.
            if (m_mode == CompileMode::Eager)
                m_injection_grammar_rules[k] = compile_rule(&inst->as_rule, inst->repo);
            else if (instance_can_defer(*inst))
                m_injection_grammar_rules[k] = compile_on_demand(*inst, &inst->as_rule);
            else
                m_injection_grammar_rules[k] = copy_from_oracle(*inst, &inst->as_rule);
        }
    }
    injection.rule = m_injection_grammar_rules[injection.source];
    return injection.rule;
}

// Elements of an unordered_set do not move when it grows, so the pointer stays valid. Equal names
// share one pointer, which lets NodeKey compare addresses instead of text.
const std::string* Grammar::intern(std::string_view name)
{
    auto it = m_names.find(name);
    if (it == m_names.end())
        it = m_names.emplace(name).first;
    return &*it;
}

NameTemplate Grammar::name_template(const std::optional<std::string_view>& text)
{
    NameTemplate t;
    if (!text || text->empty())
        return t;
    t.present = true;
    t.text = *text;
    t.capturing = name_has_captures(*text);
    if (!t.capturing) {
        std::string_view rest = *text;
        while (true) {
            size_t space = rest.find(' ');
            t.parts.push_back(intern(rest.substr(0, space)));
            if (space == std::string_view::npos)
                break;
            rest.remove_prefix(space + 1);
        }
    }
    return t;
}

// Tells a probe whether this include would really compile something in the scope it waits for. A
// missing grammar or repository name returns false and the probe goes on. With no '#', `desc`
// stays null, which stands for the top level.
bool Grammar::stop_at(std::string_view scope, std::string_view include, size_t sharp)
{
    const RawGrammar* raw = m_lookup(scope);
    if (!raw)
        return false;
    const RawRule* desc = nullptr;
    if (sharp != std::string::npos && !(desc = raw->repository.find(include.substr(sharp + 1))))
        return false; // compiles nothing there
    m_stopped = true;
    m_stop_desc = desc;
    return true;
}

// Compiles a raw rule once per instance. A later call with another `repo` gets the first result,
// so the nested repositories in view at the first call decide how its includes resolve.
Rule* Grammar::compile_rule(const RawRule* desc, const Repo* repo)
{
    if (m_stopped)
        return nullptr;
    Instance* inst = repo->instance;
    auto [it, inserted] = inst->compiled.try_emplace(desc, nullptr);
    if (!inserted)
        return it->second;
    Rule& rule = m_rules.emplace_back();
    // Taken after the rule was added, so ids start at 1 and follow the order in which rules are
    // created.
    rule.id = unsigned(m_rules.size());
    // Stored before anything below recurses. A rule that includes itself, directly or through
    // others, then finds this unfinished rule instead of recursing without end.
    it->second = &rule;
    if (m_record_origins)
        m_origins.emplace(&rule, std::make_pair(inst, desc));
    rule.in_progress = true;
    rule.name = name_template(desc->name);
    if (desc->match && !desc->match->empty()) {
        rule.kind = RuleKind::Match;
        rule.begin = RegexSource(*desc->match);
        rule.begin_captures = compile_captures(desc->captures, repo);
    } else if (!desc->begin) {
        rule.kind = RuleKind::IncludeOnly;
        rule.content_name = name_template(desc->content_name);
        // A nested repository is opened here and in no other branch. It has the current one as
        // parent, so inner names are added to the outer ones.
        if (desc->repository)
            repo = &m_repos.emplace_back(Repo { &*desc->repository, repo, inst });
        if (desc->patterns) {
            compile_patterns(rule, *desc->patterns, repo);
        } else if (desc->include && !desc->include->empty()) {
            // For a repository entry such as { "include": "#x" }, which arrives here as a rule and
            // not as a pattern. Wrapping it in a one-element list gives it the same
            // missing-include handling as `patterns`.
            RawRule& single = m_synthetic.emplace_back();
            single.include = desc->include;
            compile_patterns(rule, { &single }, repo);
        }
    } else if (desc->while_ && !desc->while_->empty()) {
        rule.kind = RuleKind::BeginWhile;
        rule.content_name = name_template(desc->content_name);
        rule.begin = RegexSource(*desc->begin);
        // `captures` is the fallback for both ends. The order of begin captures, end captures,
        // then patterns must stay: it decides which context compiles a shared rule first.
        rule.begin_captures
            = compile_captures(desc->begin_captures ? desc->begin_captures : desc->captures, repo);
        rule.end = RegexSource(*desc->while_);
        rule.end_captures
            = compile_captures(desc->while_captures ? desc->while_captures : desc->captures, repo);
        if (desc->patterns)
            compile_patterns(rule, *desc->patterns, repo);
    } else {
        rule.kind = RuleKind::BeginEnd;
        rule.content_name = name_template(desc->content_name);
        rule.begin = RegexSource(*desc->begin);
        rule.begin_captures
            = compile_captures(desc->begin_captures ? desc->begin_captures : desc->captures, repo);
        // A missing or empty `end` is an empty regex: it matches at once.
        rule.end = RegexSource(desc->end ? std::string_view(*desc->end) : std::string_view());
        rule.end_captures = compile_captures(desc->end_captures ? desc->end_captures : desc->captures, repo);
        rule.apply_end_pattern_last = desc->apply_end_pattern_last;
        if (desc->patterns)
            compile_patterns(rule, *desc->patterns, repo);
    }
    rule.in_progress = false;
    return &rule;
}

Captures Grammar::compile_captures(const std::optional<std::vector<RawCapture>>& raw, const Repo* repo)
{
    Captures out;
    if (!raw)
        return out;
    long max = 0;
    for (const auto& c : *raw)
        max = std::max(max, c.index);
    out.resize(size_t(max) + 1);
    for (const auto& c : *raw) {
        Rule* retokenize = c.rule->patterns ? compile_rule(c.rule, repo) : nullptr;
        CaptureRule capture { name_template(c.rule->name), name_template(c.rule->content_name), retokenize };
        if (c.index >= 0)
            out[size_t(c.index)] = std::move(capture);
    }
    return out;
}

Rule* Grammar::resolve_include(std::string_view include, const Repo* repo)
{
    if (include == "$base" || include == "$self") {
        const RawRule* desc = repo->find(include);
        if (!desc)
            return nullptr;
        // `$base` names another grammar's top level (the root's, say): once compiled there it is
        // that rule, as the reference keeps a compiled rule with its raw rule, not per way in.
        if (desc != &repo->instance->self_rule) {
            for (Instance& owner : m_instances) {
                if (&owner.self_rule != desc)
                    continue;
                if (auto it = owner.compiled.find(desc); it != owner.compiled.end() && it->second)
                    return it->second;
                break;
            }
        }
        return compile_rule(desc, repo);
    }
    size_t sharp = include.find('#');
    if (sharp == 0) {
        const RawRule* desc = repo->find(std::string_view(include).substr(1));
        return desc ? compile_rule(desc, repo) : nullptr;
    }
    std::string_view scope = std::string_view(include).substr(0, sharp);
    if (m_mode == CompileMode::Lazy) {
        // A grammar that names itself while embedded stays in its own instance; anything else is
        // another instance, left to a stand-in.
        auto it = m_included.find(std::string(scope));
        if (it == m_included.end() || it->second != repo->instance) {
            std::string_view name
                = sharp == std::string::npos ? std::string_view() : include.substr(sharp + 1);
            return defer(scope, name, repo);
        }
    }
    if (!m_stop_scope.empty() && scope == m_stop_scope && stop_at(scope, include, sharp))
        return nullptr;
    Instance* inst = instance_for(scope, repo->find("$base"));
    if (!inst)
        return nullptr;
    if (sharp == std::string::npos)
        return compile_rule(&inst->self_rule, inst->repo);
    const RawRule* desc = inst->repo->find(std::string_view(include).substr(sharp + 1));
    return desc ? compile_rule(desc, inst->repo) : nullptr;
}

// Fills rule.patterns only at the end, so an include cycle sees the rule with no patterns while it
// is in progress. When a probe stops, the rule is left without them.
void Grammar::compile_patterns(Rule& rule, const std::vector<const RawRule*>& patterns, const Repo* repo)
{
    std::vector<Rule*> out;
    for (const RawRule* pattern : patterns) {
        if (m_stopped)
            return;
        // A pattern with an `include` is nothing but that include; its other keys are not read.
        Rule* child = pattern->include && !pattern->include->empty()
            ? resolve_include(*pattern->include, repo)
            : compile_rule(pattern, repo);
        if (!child)
            continue;
        // A container whose patterns all went missing never matches: drop it. A rule still being
        // compiled (an include cycle) is kept, as the reference only sees finished rules.
        if (child->kind != RuleKind::Match && !child->in_progress && child->has_missing_patterns
            && child->patterns.empty())
            continue;
        out.push_back(child);
    }
    // Dropped containers count as missing too, so the loss can pass upward: a container whose
    // single include is missing has 0 of 1 and is dropped, leaving its parent one short. An empty
    // `patterns` list has 0 of 0, is not missing anything and stays.
    rule.has_missing_patterns = out.size() != patterns.size();
    rule.patterns = std::move(out);
}

// Flattens depth first, in file order, which is the order that decides ties. A rule with a begin
// is added but not entered, since its patterns apply only inside it.
void Grammar::collect_patterns(const Rule& rule, PatternList& out, std::unordered_set<const Rule*>& seen)
{
    // Only the first copy of a rule reached twice is kept: a later copy can never win (same regex,
    // ties go to the lower index), and skipping revisited include-only rules also breaks cycles.
    for (Rule* p : rule.patterns) {
        if (!seen.insert(p).second)
            continue;
        if (p->deferred)
            materialize(*p);
        if (p->kind == RuleKind::IncludeOnly) {
            collect_patterns(*p, out, seen);
        } else {
            out.rules.push_back(p);
            out.has_anchors = out.has_anchors || p->begin.has_anchor();
        }
    }
}

// Built once and kept on the rule, so rule.patterns must not change afterwards. A Match rule has
// no inner patterns, and its list is the rule itself.
PatternList& Grammar::pattern_list(Rule& rule)
{
    if (!rule.scanner) {
        rule.scanner = std::make_unique<PatternList>();
        if (rule.kind == RuleKind::Match) {
            rule.scanner->rules.push_back(&rule);
            rule.scanner->has_anchors = rule.begin.has_anchor();
        } else {
            std::unordered_set<const Rule*> seen;
            collect_patterns(rule, *rule.scanner, seen);
        }
    }
    return *rule.scanner;
}

// Entry i of the result belongs to list.rules[i]. Without anchors the variants are the same text,
// so they share slot 0. The ready flag, not the size, marks the work as done, because a list may
// be empty.
const std::vector<Regex*>& Grammar::compiled(PatternList& list, unsigned variant)
{
    if (!list.has_anchors)
        variant = 0;
    if (!list.ready[variant]) {
        auto& regexes = list.compiled[variant];
        regexes.reserve(list.rules.size());
        for (Rule* r : list.rules)
            regexes.push_back(regex_for(r->begin.variant(variant)));
        list.ready[variant] = true;
    }
    return list.compiled[variant];
}

ScanList& Grammar::scan_list(PatternList& list, unsigned variant, Regex* end, bool end_last)
{
    if (!list.has_anchors)
        variant = 0;
    const uintptr_t key = reinterpret_cast<uintptr_t>(end) * 4 + variant;
    auto it = list.scans.find(key);
    if (it != list.scans.end())
        return *it->second;
    auto scan = std::make_unique<ScanList>();
    scan->regexes = compiled(list, variant);
    scan->rules = list.rules;
    if (end) {
        scan->regexes.insert(end_last ? scan->regexes.end() : scan->regexes.begin(), end);
        scan->rules.insert(end_last ? scan->rules.end() : scan->rules.begin(), nullptr);
    }
    Regex::compile_many(scan->regexes);
    return *list.scans.emplace(key, std::move(scan)).first->second;
}

// Kept per rule and variant, so regex_for is asked once for each. An end without anchors uses slot
// 0 for all variants.
Regex* Grammar::end_regex(Rule& rule, unsigned variant)
{
    if (!rule.end.has_anchor())
        variant = 0;
    if (!rule.end_compiled[variant])
        rule.end_compiled[variant] = regex_for(rule.end.variant(variant));
    return rule.end_compiled[variant];
}

Regex* Grammar::end_regex(ResolvedEnd& end, unsigned variant)
{
    if (!end.source.has_anchor())
        variant = 0;
    if (!end.compiled[variant])
        end.compiled[variant] = regex_for(end.source.variant(variant));
    return end.compiled[variant];
}

// Ends with the same text share one entry. has_anchor is read only when the entry is made, so it
// must depend on the text alone.
ResolvedEnd* Grammar::resolved_end(std::string source, bool has_anchor)
{
    auto it = m_resolved_ends.find(source);
    if (it != m_resolved_ends.end())
        return it->second.get();
    auto end = std::make_unique<ResolvedEnd>();
    end->source = RegexSource::resolved(source, has_anchor);
    return m_resolved_ends.emplace(std::move(source), std::move(end)).first->second.get();
}

// One Regex per source text, owned through a pointer so its address survives growth of the map.
// Others rely on that address as identity, such as the keys in scan_list.
Regex* Grammar::regex_for(std::string_view source)
{
    auto it = m_regexes.find(source);
    if (it != m_regexes.end())
        return it->second.get();
    return m_regexes.emplace(std::string(source), std::make_unique<Regex>(source)).first->second.get();
}

const ScopeStack* Grammar::push_scope(const ScopeStack* parent, std::string_view name)
{
    const std::string* interned = intern(name);
    NodeKey key { parent, interned };
    auto it = m_nodes.find(key);
    if (it != m_nodes.end())
        return it->second;
    ScopeStack& node = m_node_storage.emplace_back();
    node.parent = parent;
    node.name = *interned;
    node.depth = parent ? parent->depth + 1 : 1;
    m_nodes.emplace(key, &node);
    return &node;
}

const ScopeStack* Grammar::push_name(const ScopeStack* parent, const NameTemplate& name,
    std::string_view line, const CaptureSpan* groups, size_t count)
{
    if (!name.present)
        return parent;
    if (!name.capturing) {
        for (const std::string* part : name.parts)
            parent = push_scope(parent, *part);
        return parent;
    }
    std::string text = substitute_captures(name.text, line, groups, count);
    std::string_view rest = text;
    while (true) {
        size_t space = rest.find(' ');
        parent = push_scope(parent, rest.substr(0, space));
        if (space == std::string_view::npos)
            return parent;
        rest.remove_prefix(space + 1);
    }
}

// Entry i answers for m_injections[i], so that list must be complete and sorted before the first
// call. The returned reference stays valid, as unordered_map does not move its elements when it
// grows.
const std::vector<char>& Grammar::injections_accepting(const ScopeStack* scopes)
{
    auto it = m_injection_memo.find(scopes);
    if (it != m_injection_memo.end())
        return it->second;
    std::vector<std::string_view> names = scopes->names();
    std::vector<char> accepted(m_injections.size());
    for (size_t i = 0; i < m_injections.size(); ++i)
        accepted[i] = m_injections[i].matcher.matches(names);
    return m_injection_memo.emplace(scopes, std::move(accepted)).first->second;
}

bool Grammar::external_always_kept(std::string_view scope, std::string_view name, bool missing_ok)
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

bool Grammar::root_can_defer()
{
    // The root is compiled whole and first in either mode, so only what it leaves to stand-ins
    // matters: each must be a rule that is never dropped, or missing in both modes.
    const RawGrammarFacts& facts = facts_of(m_root_raw);
    if (facts.odd_external)
        return false;
    for (const auto& [scope, name] : facts.external) {
        if (!external_always_kept(scope, name, true))
            return false;
    }
    return true;
}

bool Grammar::instance_can_defer(Instance& inst)
{
    using Mode = Instance::Mode;
    if (inst.mode == Mode::Unknown) {
        const RawGrammarFacts& facts = facts_of(*inst.raw);
        bool ok = !facts.uses_base && !facts.odd_external;
        // Rules whose context depends on the way in: settled when no other way in is compiled
        // while one is (what it includes may come back only to its top level, once that is under
        // way), and either every way in agrees or the way in that the reference takes first is
        // compiled first here too.
        if (ok && !facts.order_sensitive.empty()) {
            Return back = comes_back(inst);
            ok = back != Return::ByName;
            if (ok && (back == Return::TopLevel || !facts.entries_agree)) {
                std::optional<const RawRule*> first;
                auto names = m_included_names(inst.scope);
                if (names && names->empty())
                    first = nullptr; // nothing includes it but whole
                else
                    first = first_entry_into(inst.scope);
                ok = first && (back != Return::TopLevel || *first == nullptr)
                    && (facts.entries_agree || raw_entries_agree_after(*inst.raw, *first, names));
                if (ok)
                    inst.first_entry = *first ? *first : &inst.self_rule;
            }
        }
        // What it leaves to stand-ins must never be dropped (or be missing in both modes).
        for (size_t i = 0; ok && i < facts.external.size(); ++i) {
            const auto& [scope, name] = facts.external[i];
            ok = scope == inst.scope || external_always_kept(scope, name, true);
        }
        // A rule whose includes all went missing is dropped, but only once finished, so whether it
        // is can depend on what was still being compiled: the order again. So no include may go
        // missing, or each rule must keep a pattern for sure or never be reached while compiled.
        if (ok) {
            auto external = [this](std::string_view s, std::string_view n) {
                return external_always_kept(s, n, false);
            };
            bool nothing_missing = !facts.missing_local;
            for (size_t i = 0; nothing_missing && i < facts.external.size(); ++i) {
                const auto& [scope, name] = facts.external[i];
                nothing_missing = scope == inst.scope || external(scope, name);
            }
            if (!nothing_missing) {
                auto present
                    = [this](std::string_view s) { return m_presence(s) != GrammarPresence::Missing; };
                for (const RawRule* rule : raw_rules_maybe_dropped(*inst.raw, facts, facts.rules, external)) {
                    if (raw_rule_may_recur(*inst.raw, facts, rule, present)) {
                        ok = false;
                        break;
                    }
                }
            }
        }
        inst.mode = ok ? Mode::OnDemand : Mode::Copied;
    }
    return inst.mode == Mode::OnDemand;
}

const RawGrammarFacts& Grammar::facts_of(const RawGrammar& raw)
{
    auto it = m_facts.find(&raw);
    if (it == m_facts.end())
        it = m_facts.emplace(&raw, analyze_raw_grammar(raw, m_included_names(raw.scope_name))).first;
    return it->second;
}

Grammar::Return Grammar::comes_back(const Instance& inst)
{
    // Breadth first through the grammars it includes, and theirs; reading them costs some parsing,
    // but only for the few grammars whose nested repositories need this.
    Return back = Return::Never;
    std::vector<std::string_view> queue;
    std::unordered_set<std::string_view> seen { inst.scope };
    auto add = [&](const RawGrammar& raw) {
        for (const auto& [scope, name] : facts_of(raw).external) {
            if (scope == inst.scope && &raw != inst.raw) {
                // A name it lacks compiles nothing there, and one that reaches no order-sensitive
                // rule compiles the same whenever it comes.
                const RawRule* desc = name.empty() ? nullptr : inst.raw->repository.find(name);
                if (name.empty())
                    back = std::max(back, Return::TopLevel);
                else if (desc && raw_rule_reaches_order_sensitive(*inst.raw, desc))
                    back = Return::ByName;
            }
            if (seen.insert(scope).second)
                queue.push_back(scope);
        }
    };
    add(*inst.raw);
    for (size_t i = 0; i < queue.size() && back != Return::ByName; ++i) {
        const RawGrammar* raw
            = m_presence(queue[i]) == GrammarPresence::Missing ? nullptr : m_lookup(queue[i]);
        if (raw)
            add(*raw);
    }
    return back;
}

Rule* Grammar::defer(std::string_view scope, std::string_view name, const Repo* repo)
{
    // Missing targets give nullptr as in eager mode; the checks before (root_can_defer,
    // instance_can_defer) guarantee that any other target is kept.
    GrammarPresence presence = m_presence(scope);
    if (presence == GrammarPresence::Missing)
        return nullptr;
    const RawRule* desc = nullptr;
    if (!name.empty() || presence != GrammarPresence::TopLevelKept) {
        const RawGrammar* raw = m_lookup(scope);
        if (!raw)
            return nullptr;
        if (!name.empty() && !(desc = raw->repository.find(name)))
            return nullptr;
    }
    if (auto it = m_included.find(std::string(scope)); it != m_included.end()) {
        auto found = it->second->compiled.find(desc ? desc : &it->second->self_rule);
        if (found != it->second->compiled.end())
            return found->second;
    }
    Rule& rule = m_rules.emplace_back();
    rule.id = unsigned(m_rules.size());
    rule.kind = RuleKind::IncludeOnly;
    rule.stand_in = true;
    rule.deferred = &m_deferred.emplace_back(DeferredRule { std::string(scope), desc, repo->find("$base") });
    return &rule;
}

void Grammar::materialize(Rule& stand_in)
{
    DeferredRule deferred = *stand_in.deferred;
    stand_in.deferred = nullptr;
    Instance* inst = instance_for(deferred.scope, deferred.base);
    if (!inst)
        return; // the source lost the grammar since: nothing to include
    const RawRule* desc = deferred.desc ? deferred.desc : &inst->self_rule;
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
        return name.present ? name_template(std::string_view(name.text)) : NameTemplate {};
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
