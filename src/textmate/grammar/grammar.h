#pragma once

// A compiled root grammar: its rule graph (with every embedded grammar cloned into it), injections,
// regex cache and interned scopes. Created by the Registry; compiled on first use.
//
// The reference compiles the whole rule graph at once, walking it from the root in file order, and
// that order is visible: a raw rule compiled in two contexts keeps the first one, an embedded
// grammar's `$base` comes from whoever reaches it first, and a rule whose includes all went missing
// is dropped only once finished. Grammars like Markdown reach nearly every other grammar, so the
// lazy mode compiles another grammar's rules only when a scan first needs them (a stand-in rule
// marks the spot), and only where the order provably does not matter. The root is always compiled
// whole and first, and only includes that are never dropped are left to stand-ins. An embedded
// grammar is compiled on demand when its raw rules show that it does not use `$base`, that no rule
// can be dropped in one order and kept in another, and that every rule gets one context, or that
// the one it gets is fixed by the way in the reference takes first (found with a compile in
// reference order that stops there) and compiled first here too. For any other grammar the rules
// are copied from a full compile in reference order, made once when first needed.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textmate/grammar/grammar_source.h"
#include "textmate/grammar/lazy_checks.h"
#include "textmate/grammar/raw_grammar.h"
#include "textmate/grammar/rule.h"
#include "textmate/grammar/selector.h"
#include "textmate/regex/compile_helpers.h"
#include "textmate/scope/scope_stack.h"
#include "util/bounded_cache.h"

namespace generator::textmate {

class Registry;

enum class CompileMode {
    Eager, // the whole rule graph at the first scan, as the reference does
    Lazy, // other grammars' rules when first scanned; the same rules as Eager for all that is used
};

// What a grammar keeps of the texts it tokenized, beside its rules: `end` and `while` patterns after
// back-references were put in (with their compiled regexes and the scan lists ending in them), and
// the scope stacks of tokens with the names that captures were put into. Their keys come from the
// user's code, so they are bounded: once the last tokenizer of the grammar ends, a cache past its
// limit is emptied (what the next text needs is made again; the rules' own regexes stay).
// Resolved ends count their source bytes five times (key, anchor variants) and estimates of their
// compiled regexes and of the scan lists that end in them; scope stacks count a node's bookkeeping
// and the names captures made.
inline constexpr util::CacheLimits kResolvedEndLimits { .entries = 512, .bytes = 4u << 20 };
inline constexpr util::CacheLimits kScopeStackLimits { .entries = 32'768, .bytes = 8u << 20 };

struct TextCacheUsage {
    size_t resolved_ends = 0;
    size_t resolved_end_bytes = 0;
    size_t scope_stacks = 0;
    size_t scope_stack_bytes = 0;
};

struct Injection {
    ScopeMatcher matcher;
    Rule* rule; // nullptr until Grammar::injection_rule compiles it
    int priority;
    size_t source; // index into the injection grammars, or SIZE_MAX for the root's own injections
};

class Grammar {
public:
    // `lookup` finds raw grammars by scope name (nullptr when missing); `injection_scopes` are the
    // grammars the host lists for this root scope.
    // `presence` and `included_names` answer without parsing where the source can (see
    // GrammarSource); so do `lazy_facts`, the source's own answers to the lazy compile's checks,
    // and `defines`, whether a grammar's repository has a name (GrammarSource::lazy_facts, defines).
    using Lookup = RawLookup;
    using Presence = PresenceOf;
    using IncludedNames = IncludedNamesOf;
    using LazyFactsOf = std::function<std::optional<LazyFacts>(std::string_view)>;
    using Defines = std::function<std::optional<bool>(std::string_view, std::string_view)>;
    Grammar(const RawGrammar& root, Lookup lookup, Presence presence, IncludedNames included_names,
        std::vector<std::string> injection_scopes, CompileMode mode = CompileMode::Lazy,
        LazyFactsOf lazy_facts = {}, Defines defines = {});
    ~Grammar();
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;

    const std::string& scope_name() const { return m_root_scope; }

    // Everything below is used by the tokenizer with mutex() held.
    std::mutex& mutex() const { return m_mutex; }
    // Each tokenizer counts itself a user while it lives: the scope stacks and resolved ends it
    // handed out stay valid until then. The last user to leave empties the caches of texts that
    // are past their limits (kResolvedEndLimits, kScopeStackLimits).
    void add_user() { ++m_users; }
    void remove_user();
    TextCacheUsage text_cache_usage() const;
    void ensure_compiled();
    Rule* root_rule() const { return m_root_rule; }
    const ScopeStack* root_scopes() const { return m_root_scopes; }
    const std::vector<Injection>& injections() const { return m_injections; }
    // The rule of injections()[i], compiled on first use.
    Rule* injection_rule(size_t i);

    PatternList& pattern_list(Rule& rule);
    const std::vector<Regex*>& compiled(PatternList& list, unsigned variant);
    // The list's regexes of a variant with `end` (if any) first or last.
    ScanList& scan_list(PatternList& list, unsigned variant, Regex* end, bool end_last);
    Regex* end_regex(Rule& rule, unsigned variant);
    Regex* end_regex(ResolvedEnd& end, unsigned variant);
    ResolvedEnd* resolved_end(std::string source, bool has_anchor);

    // Scope interning: `push_scopes` splits on spaces as the reference does.
    const ScopeStack* push_scope(const ScopeStack* parent, std::string_view name);
    // The same for a name intern() returned (the parts of a name template are kept interned).
    const ScopeStack* push_interned(const ScopeStack* parent, const std::string* interned);
    const ScopeStack* push_name(const ScopeStack* parent, const NameTemplate& name, std::string_view line,
        const CaptureSpan* groups, size_t count);
    // For each injection, whether it accepts the given content scopes (memoised per node).
    const std::vector<char>& injections_accepting(const ScopeStack* scopes);

    // Number of regexes made so far, and of those compiled (for tests and benchmarks).
    size_t regex_count() const { return m_regexes.size(); }
    size_t compiled_regex_count() const;
    // Compiles every rule a scan could reach, the injection grammars' too, breadth first (tests
    // compare the graphs of both modes this way).
    void compile_all();
    size_t rule_count() const { return m_rules.size(); }
    // Whether the lazy mode had to fall back: the root compiled eagerly, or a full compile made to
    // copy rules from.
    bool compiled_eagerly() const
    {
        return m_mode == CompileMode::Eager && m_requested_mode == CompileMode::Lazy;
    }
    bool copied_from_full_compile() const { return m_oracle != nullptr; }
    // The threads that compile this grammar's regexes beside the tokenizing one.
    CompileHelpers& compile_helpers() const { return m_helpers; }
    // Joins the helpers once they finish the regex in hand: a call into the module must leave no
    // thread of its own running (the host may unload the module when the call returns). What they
    // did not reach compiles on first use.
    void stop_compile_helpers() const { m_helpers.stop(); }

private:
    struct Instance;
    struct Repo;
    friend struct DeferredRule; // holds the repository of a root rule it waits for

    Instance* instance_for(std::string_view scope, const RawRule* base);
    Instance* make_instance(const RawGrammar& raw, const RawRule* base);
    // Lazy mode: whether the root's includes of other grammars can be left to stand-ins, and
    // whether an embedded grammar can be compiled on demand (the checks that make the order
    // irrelevant; see LazyChecks).
    LazyFacts root_facts();
    bool instance_can_defer(Instance& inst);
    // Whether an include of the root's own rule `desc` may wait for a stand-in, when the root's
    // rules are compiled on demand.
    bool defers_local(const RawRule* desc);
    // A stand-in for what `deferred` names, compiled when a scan first needs it (materialize).
    Rule* stand_in(DeferredRule deferred);
    Rule* defer(std::string_view scope, std::string_view name, const Repo* repo);
    void materialize(Rule& stand_in);
    Rule* compile_on_demand(Instance& inst, const RawRule* desc);
    // The rule through which the reference first compiles something of `scope` (nullptr: the top
    // level), or nothing if it never does.
    std::optional<const RawRule*> first_entry_into(const std::string& scope);
    bool stop_at(std::string_view scope, std::string_view include, size_t sharp);
    // Copies from a full compile in reference order (made on first use).
    Grammar& oracle();
    Rule* copy_from_oracle(Instance& inst, const RawRule* desc);
    Rule* adopt(const Rule& theirs);
    Instance* find_instance(const std::string& scope); // "" for the root
    Instance* counterpart_of(const Instance& theirs);
    const RawRule* desc_counterpart(const RawRule* desc, Grammar& to);
    void compile_all_injections();
    Rule* compile_rule(const RawRule* desc, const Repo* repo);
    void compile_patterns(Rule& rule, const std::vector<const RawRule*>& patterns, const Repo* repo);
    Rule* resolve_include(std::string_view include, const Repo* repo);
    Captures compile_captures(const RawCaptures& raw, const Repo* repo);
    NameTemplate name_template(const OptionalText& text);
    // Names of the grammar itself stay; names made from a text are dropped with the scope stacks.
    enum class NameOrigin { Grammar, Text };
    const std::string* intern(std::string_view name, NameOrigin origin = NameOrigin::Grammar);
    void trim_text_caches();
    Regex* regex_for(std::string_view source);
    // Starts compiling the most costly regexes of the rules compiled so far on helper threads (not
    // in the grammars made only to read rules from).
    void start_early_compile();
    void collect_patterns(const Rule& rule, PatternList& out, std::unordered_set<const Rule*>& seen);

    const RawGrammar& m_root_raw;
    Lookup m_lookup;
    Presence m_presence;
    IncludedNames m_included_names;
    CompileMode m_mode;
    CompileMode m_requested_mode;
    std::vector<std::string> m_injection_scopes;
    std::string m_root_scope;
    mutable std::mutex m_mutex;
    bool m_compiled = false;

    // Declared before the rules, so they outlive them: the regex sets of the rules' scan lists read
    // their member regexes when taken apart.
    struct SourceHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
    };
    std::unordered_map<std::string, std::unique_ptr<Regex>, SourceHash, std::equal_to<>> m_regexes;
    std::unordered_map<std::string, std::unique_ptr<ResolvedEnd>> m_resolved_ends;
    // The regexes of resolved ends, apart from the rules' own so that no rule ever holds one, and
    // the scan lists made with them as `end` (list, key).
    std::unordered_map<std::string, std::unique_ptr<Regex>, SourceHash, std::equal_to<>> m_text_regexes;
    std::unordered_set<const Regex*> m_text_regex_set;
    std::vector<std::pair<PatternList*, uintptr_t>> m_text_scans;
    size_t m_resolved_end_bytes = 0;
    size_t m_users = 0;

    std::deque<Instance> m_instances;
    std::unordered_map<std::string, Instance*> m_included; // embedded grammars by scope name
    Instance* m_root_instance = nullptr;
    std::deque<Repo> m_repos;
    std::deque<Rule> m_rules;
    std::deque<RawRule> m_synthetic; // include lists written as `include` without `patterns`
    std::deque<DeferredRule> m_deferred;
    LazyFactsOf m_lazy_facts;
    Defines m_defines;
    LazyChecks m_checks;
    bool m_root_rules_on_demand = false;
    std::unordered_map<const RawRule*, bool> m_local_kept;
    std::unique_ptr<Grammar> m_oracle;
    // In an oracle: where each rule came from (instance, raw rule), so copies land in the same place.
    bool m_record_origins = false;
    // In a probe of first_entry_into: the scope to stop at, and what was found.
    std::string m_stop_scope;
    bool m_stopped = false;
    const RawRule* m_stop_desc = nullptr;
    std::unordered_map<const Rule*, std::pair<Instance*, const RawRule*>> m_origins;
    Rule* m_root_rule = nullptr;
    std::vector<Injection> m_injections;
    // Injection grammars are compiled when a selector first accepts a frame, yet always all of the
    // earlier ones first, in list order: an embedded grammar takes its `$base` from whichever
    // grammar reaches it first, so the order must not depend on the text.
    std::vector<Rule*> m_injection_grammar_rules;
    size_t m_injection_grammars_compiled = 0;

    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
    };
    // Interned names; true for those of the grammar itself (kept when the text caches are emptied).
    std::unordered_map<std::string, bool, StringHash, std::equal_to<>> m_names;
    size_t m_text_name_bytes = 0;
    const std::string* m_root_name = nullptr;
    struct NodeKey {
        const ScopeStack* parent;
        const std::string* name;
        bool operator==(const NodeKey&) const = default;
    };
    struct NodeKeyHash {
        size_t operator()(const NodeKey& k) const
        {
            return std::hash<const void*> {}(k.parent) * 31 + std::hash<const void*> {}(k.name);
        }
    };
    std::unordered_map<NodeKey, ScopeStack*, NodeKeyHash> m_nodes;
    std::deque<ScopeStack> m_node_storage;
    const ScopeStack* m_root_scopes = nullptr;
    std::unordered_map<const ScopeStack*, std::vector<char>> m_injection_memo;
    // Last, so that its helpers are joined before the regexes they compile go. Mutable: compiling
    // ahead changes nothing that shows.
    mutable CompileHelpers m_helpers;
};

} // namespace generator::textmate
