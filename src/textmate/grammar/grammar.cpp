#include "textmate/grammar/grammar.h"

#include "textmate/grammar/grammar_parts.h"
#include "textmate/regex/regex_syntax.h"

#include <algorithm>
#include <cstdint>

namespace generator::textmate {

namespace {

    // Estimated heap bytes of the text caches' entries beside the text they hold (hash-map and deque
    // nodes, the injection memo's entry of a scope stack; an Oniguruma regex of a short pattern),
    // checked against the heap in use after hundreds of shell here-documents.
    constexpr size_t kNameOverhead = 64;
    constexpr size_t kScopeStackOverhead = 160;
    constexpr size_t kResolvedEndOverhead = 256;
    constexpr size_t kCompiledRegexBytes = 6144;
    // A scan list ending in a resolved end: its vectors, and the scratch a scan keeps per regex.
    constexpr size_t kScanListOverhead = 1024;
    constexpr size_t kScanListBytesPerRegex = 48;

} // namespace

Grammar::Grammar(const RawGrammar& root, Lookup lookup, Presence presence, IncludedNames included_names,
    std::vector<std::string> injection_scopes, CompileMode mode, LazyFactsOf lazy_facts, Defines defines)
    : m_root_raw(root)
    , m_lookup(std::move(lookup))
    , m_presence(std::move(presence))
    , m_included_names(std::move(included_names))
    , m_mode(mode)
    , m_requested_mode(mode)
    , m_injection_scopes(std::move(injection_scopes))
    , m_root_scope(root.scope_name)
    , m_lazy_facts(std::move(lazy_facts))
    , m_defines(std::move(defines))
    , m_checks(m_lookup, m_presence, m_included_names)
{
}

Grammar::~Grammar() = default;

Grammar::Instance* Grammar::make_instance(const RawGrammar& raw, const RawRule* base)
{
    Instance& inst = m_instances.emplace_back();
    inst.raw = &raw;
    inst.self_rule.patterns = raw.patterns;
    if (!raw.scope_name.empty())
        inst.self_rule.name = raw.scope_name;
    inst.as_rule.patterns = raw.patterns;
    inst.as_rule.name = raw.name;
    inst.base = base ? base : &inst.self_rule;
    inst.repo = &m_repos.emplace_back(Repo { &raw.repository, nullptr, &inst });
    return &inst;
}

Grammar::Instance* Grammar::instance_for(std::string_view scope, const RawRule* base)
{
    if (auto it = m_included.find(std::string(scope)); it != m_included.end())
        return it->second;
    const RawGrammar* raw = m_lookup(scope);
    if (!raw)
        return nullptr;
    Instance* inst = make_instance(*raw, base);
    inst->scope = scope;
    m_included.emplace(std::string(scope), inst);
    return inst;
}

void Grammar::ensure_compiled()
{
    if (m_compiled)
        return;
    m_compiled = true;
    m_root_instance = make_instance(m_root_raw, nullptr);
    if (m_mode == CompileMode::Lazy) {
        const LazyFacts facts = root_facts();
        if (!facts.root_can_defer)
            m_mode = CompileMode::Eager;
        m_root_rules_on_demand = facts.root_rules_on_demand; // implies root_can_defer
    }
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

    const std::string_view root_name = m_root_rule->name.present ? m_root_rule->name.text : "unknown";
    m_root_name = intern(root_name);
    m_root_scopes = push_interned(nullptr, m_root_name);
    start_early_compile();
}

void Grammar::start_early_compile()
{
    // Oniguruma compiles about 2 KB of pattern per millisecond, eight times less under (?i): the
    // regexes worth it are those that take about a millisecond or more (compiling ones the text
    // never needs only takes cores that would be idle, but starting helpers is not free).
    constexpr size_t min_early_cost = 2000;
    constexpr size_t case_insensitive_cost = 8;
    auto cost = [](std::string_view source) {
        if (source.size() * case_insensitive_cost < min_early_cost)
            return source.size(); // too short either way: no need to look for (?i)
        bool case_insensitive = false, extended = false;
        syntax::inline_options(source, case_insensitive, extended);
        return source.size() * (case_insensitive ? case_insensitive_cost : 1);
    };
    if (!m_stop_scope.empty() || m_record_origins)
        return;
    std::vector<Regex*> regexes;
    std::unordered_set<Regex*> seen;
    auto add = [&](const RegexSource& begin) {
        if (begin.has_anchor() || cost(begin.source()) < min_early_cost)
            return;
        Regex* regex = regex_for(begin.variant(0));
        if (seen.insert(regex).second)
            regexes.push_back(regex);
    };
    for (Rule& rule : m_rules) {
        if (rule.kind != RuleKind::IncludeOnly)
            add(rule.begin);
    }
    if (m_root_rules_on_demand) {
        // Most of the root's rules wait for their first scan: their regexes are the raw rules'.
        for_each_raw_rule(m_root_raw, [&](const RawRule& raw) {
            const auto& begin = raw.match && !raw.match->empty() ? raw.match : raw.begin;
            if (begin && cost(*begin) >= min_early_cost)
                add(RegexSource(*begin));
        });
    }
    if (regexes.empty())
        return;
    std::stable_sort(regexes.begin(), regexes.end(),
        [](Regex* a, Regex* b) { return a->source_size() > b->source_size(); });
    m_helpers.compile_ahead(std::move(regexes));
}

Rule* Grammar::injection_rule(size_t i)
{
    Injection& injection = m_injections[i];
    if (injection.rule)
        return injection.rule;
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

const std::string* Grammar::intern(std::string_view name, NameOrigin origin)
{
    const bool grammar_name = origin == NameOrigin::Grammar;
    auto it = m_names.find(name);
    if (it == m_names.end()) {
        it = m_names.emplace(std::string(name), grammar_name).first;
        if (!grammar_name)
            m_text_name_bytes += name.size() + kNameOverhead;
    } else if (grammar_name && !it->second) { // a text made it first: now the grammar keeps it
        it->second = true;
        m_text_name_bytes -= name.size() + kNameOverhead;
    }
    return &it->first;
}

NameTemplate Grammar::name_template(const OptionalText& text)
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

Rule* Grammar::compile_rule(const RawRule* desc, const Repo* repo)
{
    if (m_stopped)
        return nullptr;
    Instance* inst = repo->instance;
    auto [it, inserted] = inst->compiled.try_emplace(desc, nullptr);
    if (!inserted)
        return it->second;
    Rule& rule = m_rules.emplace_back();
    rule.id = unsigned(m_rules.size());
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
        if (desc->repository)
            repo = &m_repos.emplace_back(Repo { &*desc->repository, repo, inst });
        if (desc->patterns) {
            compile_patterns(rule, *desc->patterns, repo);
        } else if (desc->include && !desc->include->empty()) {
            RawRule& single = m_synthetic.emplace_back();
            single.include = desc->include;
            compile_patterns(rule, { &single }, repo);
        }
    } else if (desc->while_ && !desc->while_->empty()) {
        rule.kind = RuleKind::BeginWhile;
        rule.content_name = name_template(desc->content_name);
        rule.begin = RegexSource(*desc->begin);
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

Captures Grammar::compile_captures(const RawCaptures& raw, const Repo* repo)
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
        if (!desc)
            return nullptr;
        if (m_root_rules_on_demand && repo->instance == m_root_instance) {
            auto it = m_root_instance->compiled.find(desc);
            if (it != m_root_instance->compiled.end())
                return it->second;
            if (defers_local(desc)) {
                DeferredRule local;
                local.desc = desc;
                local.local_repo = repo;
                return stand_in(std::move(local));
            }
        }
        return compile_rule(desc, repo);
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

void Grammar::compile_patterns(Rule& rule, const std::vector<const RawRule*>& patterns, const Repo* repo)
{
    std::vector<Rule*> out;
    for (const RawRule* pattern : patterns) {
        if (m_stopped)
            return;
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
    rule.has_missing_patterns = out.size() != patterns.size();
    rule.patterns = std::move(out);
}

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

size_t Grammar::compiled_regex_count() const
{
    size_t n = 0;
    for (const auto& [source, regex] : m_regexes)
        n += regex->compiled();
    return n;
}

ScanList& Grammar::scan_list(PatternList& list, unsigned variant, Regex* end, bool end_last)
{
    if (!list.has_anchors)
        variant = 0;
    const uintptr_t key = reinterpret_cast<uintptr_t>(end) * 4 + variant;
    if (list.last_scan && list.last_key == key)
        return *list.last_scan;
    auto it = list.scans.find(key);
    if (it != list.scans.end()) {
        list.last_key = key;
        list.last_scan = it->second.get();
        return *list.last_scan;
    }
    auto scan = std::make_unique<ScanList>();
    scan->regexes = compiled(list, variant);
    scan->rules = list.rules;
    if (end) {
        scan->regexes.insert(end_last ? scan->regexes.end() : scan->regexes.begin(), end);
        scan->rules.insert(end_last ? scan->rules.end() : scan->rules.begin(), nullptr);
    }
    ScanList& made = *list.scans.emplace(key, std::move(scan)).first->second;
    if (end && m_text_regex_set.count(end)) {
        m_text_scans.emplace_back(&list, key);
        m_resolved_end_bytes += kScanListOverhead + made.regexes.size() * kScanListBytesPerRegex;
    }
    list.last_key = key;
    list.last_scan = &made;
    return made;
}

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
    if (!end.compiled[variant]) {
        const std::string_view source = end.source.variant(variant);
        auto it = m_text_regexes.find(source);
        if (it == m_text_regexes.end()) {
            it = m_text_regexes.emplace(std::string(source), std::make_unique<Regex>(source)).first;
            m_text_regex_set.insert(it->second.get());
            m_resolved_end_bytes += kCompiledRegexBytes + 2 * source.size();
        }
        end.compiled[variant] = it->second.get();
    }
    return end.compiled[variant];
}

ResolvedEnd* Grammar::resolved_end(std::string source, bool has_anchor)
{
    auto it = m_resolved_ends.find(source);
    if (it != m_resolved_ends.end())
        return it->second.get();
    auto end = std::make_unique<ResolvedEnd>();
    end->source = RegexSource::resolved(source, has_anchor);
    m_resolved_end_bytes += kResolvedEndOverhead + 5 * source.size();
    return m_resolved_ends.emplace(std::move(source), std::move(end)).first->second.get();
}

void Grammar::remove_user()
{
    if (--m_users == 0)
        trim_text_caches();
}

TextCacheUsage Grammar::text_cache_usage() const
{
    return { m_resolved_ends.size(), m_resolved_end_bytes, m_node_storage.size(),
        m_node_storage.size() * kScopeStackOverhead + m_text_name_bytes };
}

// Only with no tokenizer left, so that no frame or token points into what goes. Each cache is
// emptied whole: what the text caches hold is cheap to make again, and an emptied cache needs no
// order of use kept on the hot path.
void Grammar::trim_text_caches()
{
    const TextCacheUsage usage = text_cache_usage();
    const bool ends_over = usage.resolved_ends > kResolvedEndLimits.entries
        || usage.resolved_end_bytes > kResolvedEndLimits.bytes;
    const bool stacks_over
        = usage.scope_stacks > kScopeStackLimits.entries || usage.scope_stack_bytes > kScopeStackLimits.bytes;
    if (ends_over) {
        stop_compile_helpers(); // a helper may hold one of the regexes that go
        // Scan lists first: their regex sets read the member regexes when taken apart.
        for (auto [list, key] : m_text_scans) {
            if (list->last_key == key)
                list->last_scan = nullptr;
            list->scans.erase(key);
        }
        m_text_scans.clear();
        m_resolved_ends.clear();
        m_text_regex_set.clear();
        m_text_regexes.clear();
        m_resolved_end_bytes = 0;
    }
    if (stacks_over) {
        m_injection_memo.clear();
        m_nodes.clear();
        m_node_storage.clear();
        std::erase_if(m_names, [](const auto& entry) { return !entry.second; });
        m_text_name_bytes = 0;
        if (m_root_name)
            m_root_scopes = push_interned(nullptr, m_root_name);
    }
}

Regex* Grammar::regex_for(std::string_view source)
{
    auto it = m_regexes.find(source);
    if (it != m_regexes.end())
        return it->second.get();
    return m_regexes.emplace(std::string(source), std::make_unique<Regex>(source)).first->second.get();
}

const ScopeStack* Grammar::push_scope(const ScopeStack* parent, std::string_view name)
{
    return push_interned(parent, intern(name));
}

const ScopeStack* Grammar::push_interned(const ScopeStack* parent, const std::string* interned)
{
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
            parent = push_interned(parent, part);
        return parent;
    }
    std::string text = substitute_captures(name.text, line, groups, count);
    std::string_view rest = text;
    while (true) {
        size_t space = rest.find(' ');
        parent = push_interned(parent, intern(rest.substr(0, space), NameOrigin::Text));
        if (space == std::string_view::npos)
            return parent;
        rest.remove_prefix(space + 1);
    }
}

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

} // namespace generator::textmate
