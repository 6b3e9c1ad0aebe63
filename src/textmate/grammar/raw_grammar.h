#pragma once

// Raw grammars: the TextMate JSON as read, before rules are compiled. Immutable once parsed and shared
// by every root grammar that embeds them.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace generator::textmate {

struct RawRule;

// An optional value kept on the heap, with std::optional's interface: a rule has a few lists that
// most rules lack, and a grammar thousands of rules, all read for a first highlight (C++'s 5,500:
// 2 MB of fresh memory, a page fault per 4 kB), so each costs a pointer rather than its size.
template<typename T> class OptionalBox {
public:
    OptionalBox() = default;
    OptionalBox(std::nullopt_t) { }
    OptionalBox(T value)
        : m_value(std::make_unique<T>(std::move(value)))
    {
    }
    OptionalBox(std::optional<T> value)
        : m_value(value ? std::make_unique<T>(std::move(*value)) : nullptr)
    {
    }
    OptionalBox(const OptionalBox& other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    {
    }
    OptionalBox(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(const OptionalBox& other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    OptionalBox& operator=(OptionalBox&&) noexcept = default;

    explicit operator bool() const { return m_value != nullptr; }
    bool has_value() const { return m_value != nullptr; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return m_value.get(); }
    const T* operator->() const { return m_value.get(); }
    template<typename... Args> T& emplace(Args&&... args)
    {
        m_value = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_value;
    }
    void reset() { m_value.reset(); }

private:
    std::unique_ptr<T> m_value;
};

// An optional string view in the space of a view (std::optional adds a flag and padding), with
// std::optional's interface: a view that is present never has a null pointer.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) { }
    OptionalText(std::string_view text)
        : m_text(text.data() ? text : std::string_view(""))
    {
    }
    OptionalText(const std::string& text)
        : OptionalText(std::string_view(text))
    {
    }
    OptionalText(const std::optional<std::string_view>& text)
        : OptionalText(text ? OptionalText(*text) : OptionalText())
    {
    }
    OptionalText(const std::optional<std::string>& text)
        : OptionalText(text ? OptionalText(std::string_view(*text)) : OptionalText())
    {
    }

    explicit operator bool() const { return m_text.data() != nullptr; }
    bool has_value() const { return m_text.data() != nullptr; }
    const std::string_view& operator*() const { return m_text; }
    const std::string_view* operator->() const { return &m_text; }
    const std::string_view& value() const { return m_text; }
    std::string_view value_or(std::string_view other) const { return has_value() ? m_text : other; }
    void reset() { m_text = {}; }
    friend bool operator==(const OptionalText& a, std::string_view b) { return a.has_value() && *a == b; }

private:
    std::string_view m_text;
};

// Name -> rule, in file order; later duplicates win on lookup as in a JS object.
struct RawRepository {
    std::vector<std::pair<std::string, const RawRule*>> entries;
    const RawRule* find(std::string_view name) const;
};

// One capture entry: the JS parseInt of its key (-1 when the key is not a number) and its rule.
struct RawCapture {
    long index = -1;
    const RawRule* rule = nullptr;
};

using RawCaptures = OptionalBox<std::vector<RawCapture>>;

// Strings view the owning RawGrammar's text (or, for rules a Grammar makes up, text that outlives them).
struct RawRule {
    OptionalText include;
    OptionalText name;
    OptionalText content_name;
    OptionalText match;
    OptionalText begin;
    OptionalText end;
    OptionalText while_;
    // Absent captures differ from present-but-empty ones: `beginCaptures || captures`.
    RawCaptures captures;
    RawCaptures begin_captures;
    RawCaptures end_captures;
    RawCaptures while_captures;
    bool apply_end_pattern_last = false;
    std::optional<std::vector<const RawRule*>> patterns;
    OptionalBox<RawRepository> repository;
};

inline constexpr size_t kRawRuleBlock = 256;

struct RawGrammar {
    std::string scope_name;
    std::optional<std::string> name;
    std::optional<std::vector<const RawRule*>> patterns;
    RawRepository repository;
    std::vector<std::pair<std::string, const RawRule*>> injections; // selector -> rule
    std::optional<std::string> injection_selector;
    // Own every rule and string above. Rules come in blocks and strings share one buffer, as a
    // grammar has thousands of each and a heap block apiece made parsing several times slower.
    std::vector<std::unique_ptr<RawRule[]>> rule_blocks; // of kRawRuleBlock rules, but the last
    size_t rules_in_last_block = 0;
    std::unique_ptr<char[]> text;
};

// Calls `f` with every rule `grammar` owns, in the order they were made.
template<typename F> void for_each_raw_rule(const RawGrammar& grammar, F&& f)
{
    for (size_t b = 0; b < grammar.rule_blocks.size(); ++b) {
        const size_t count
            = b + 1 == grammar.rule_blocks.size() ? grammar.rules_in_last_block : kRawRuleBlock;
        for (size_t i = 0; i < count; ++i)
            f(grammar.rule_blocks[b][i]);
    }
}

// What decides whether a grammar's rules may be compiled on demand, in any order, and still come
// out as a walk from the root in file order would compile them (see Grammar). Read from the raw
// rules alone: rules reachable from the top level, its repository or its `injections`.
struct RawGrammarFacts {
    bool uses_base = false; // some rule includes `$base`
    // Rules reached under two chains of nested repositories that may resolve a name in their
    // subgraph differently: which way in is compiled first decides what they include.
    std::vector<const RawRule*> order_sensitive;
    // Whether each way into the grammar from outside (its top level, or a rule of its repository
    // that another grammar includes), compiled first and alone, reaches each of them first the same
    // way. That settles their context as long as nothing comes back into the grammar while one way
    // in is being compiled, which only the grammars it includes can tell.
    bool entries_agree = true;
    bool missing_local = false; // a `#name` include that resolves to nothing
    bool nested_repositories = false; // some reachable include-only rule has its own repository
    std::vector<const RawRule*> overlay_owners; // those rules
    std::set<std::string, std::less<>> overlay_names; // the names their repositories define
    // With nested repositories: the chain of them each rule is first reached under (outermost
    // first), and the rules reached under more than one.
    std::unordered_map<const RawRule*, std::vector<const RawRule*>> chains;
    std::unordered_set<const RawRule*> conflicted;
    bool odd_external = false; // a `scope#$self`-like include
    // Includes of other grammars: (scope, repository name or empty for the whole grammar). The
    // grammar's own scope name is among them when it includes itself by name.
    std::vector<std::pair<std::string_view, std::string_view>> external;
    // Every rule reached as a pattern or include, where dropping could happen (the top level as nullptr).
    std::vector<const RawRule*> rules;
};
// `entry_names`: the repository rules that other grammars include by name, if known (else any).
RawGrammarFacts analyze_raw_grammar(
    const RawGrammar& grammar, const std::optional<std::vector<std::string>>& entry_names = std::nullopt);

// Whether, once `first` (nullptr: the top level) has been compiled, every other way in reaches
// each order-sensitive rule that `first` did not reach the same way (see RawGrammarFacts).
bool raw_entries_agree_after(const RawGrammar& grammar, const RawRule* first,
    const std::optional<std::vector<std::string>>& entry_names);

// Whether a depth-first compile from `rule` (nullptr: the top level) reaches an order-sensitive rule.
bool raw_rule_reaches_order_sensitive(const RawGrammar& grammar, const RawRule* rule);

// Whether an include of another grammar (scope, repository name or empty) is always kept.
using ExternalKept = std::function<bool(std::string_view scope, std::string_view name)>;

// True when `rule` (nullptr: the grammar's top level), compiled under the grammar's own repository,
// is certain to keep a pattern, so no pattern list ever drops it as a rule whose includes all went
// missing. Includes of other grammars count as kept only where `external` says so. False when unsure.
bool raw_rule_always_kept(const RawGrammar& grammar, const RawRule* rule, const ExternalKept& external = {});
// Those of `rules` that raw_rule_always_kept is unsure of, whatever nested repositories (`facts`)
// they are compiled under.
std::vector<const RawRule*> raw_rules_maybe_dropped(const RawGrammar& grammar, const RawGrammarFacts& facts,
    const std::vector<const RawRule*>& rules, const ExternalKept& external);

// Whether `rule` may be reached again while it is being compiled: it reaches itself (through any
// repository a name could resolve in), or some other grammar that `present` has (which might lead
// back).
bool raw_rule_may_recur(const RawGrammar& grammar, const RawGrammarFacts& facts, const RawRule* rule,
    const std::function<bool(std::string_view)>& present);

// What a grammar source can tell without reading a grammar (GrammarSource::presence and
// names_included_from_outside), worked out once from all of its grammars.
struct SourceHints {
    std::set<std::string, std::less<>> top_level_kept;
    std::map<std::string, std::set<std::string>, std::less<>> included_names; // scope -> names
    // Adds what one grammar tells: whether its top level is always kept on its own, and which
    // repository rules of other grammars it includes by name.
    void add(const RawGrammar& grammar);
};

// Parses a grammar's JSON. Returns nullptr when the text is not a JSON object. Values of unexpected
// types are ignored (as a missing key), which is what the reference's JS truthiness tests amount to.
std::unique_ptr<RawGrammar> parse_raw_grammar(std::string_view json);

} // namespace generator::textmate
