/*
 * Reads a TextMate grammar from JSON into a graph of raw rules and answers questions about that
 * graph without compiling it. Parser copies strings into one buffer and places rules in fixed
 * blocks, both owned by the grammar, so the views and pointers that link rules last as long as it
 * does. Analysis walks the graph depth first and records under which chain of nested repositories
 * each rule is first reached; its run() must come before its queries. KeptCheck finds rules that
 * keep a pattern for certain, using those chains when nested repositories exist. The recursion
 * test at the end shares the child walk with Analysis but ignores chains.
 */
#include "textmate/raw_grammar.h"

#include <cstdlib>
#include <cstring>
#include <simdjson.h>
#include <unordered_map>
#include <unordered_set>

namespace generator::textmate {

const RawRule* RawRepository::find(std::string_view name) const
{
    // Searching from the back lets the last of several equal names win, as a repeated key does in
    // JavaScript's JSON.parse.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->first == name)
            return it->second;
    }
    return nullptr;
}

namespace {

    using simdjson::dom::element;
    using simdjson::dom::element_type;

    // JS parseInt(key, 10): optional leading whitespace and sign, then digits; anything else is NaN.
    long js_parse_int(std::string_view key)
    {
        size_t i = 0;
        while (i < key.size() && (key[i] == ' ' || key[i] == '\t' || key[i] == '\n' || key[i] == '\r'))
            ++i;
        bool negative = false;
        if (i < key.size() && (key[i] == '+' || key[i] == '-')) {
            negative = key[i] == '-';
            ++i;
        }
        // -1 stands for NaN here. Text after the digits is ignored, so `12abc` gives 12 while
        // `abc` gives -1.
        if (i >= key.size() || key[i] < '0' || key[i] > '9')
            return -1;
        long value = 0;
        for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
            value = value * 10 + (key[i] - '0');
            // Testing after each digit also prevents overflow: the value is at most 100000 before
            // it is multiplied, so it cannot pass 1000009.
            if (value > 100000)
                return -1; // no grammar has that many groups; keeps the vector small
        }
        // A negative number gives the same -1 as a key that is no number.
        return negative ? -1 : value;
    }

    class Parser {
    public:
        // `capacity` bounds the total length of the strings: the JSON text's length will do, as a
        // string never grows by unescaping.
        Parser(RawGrammar& grammar, size_t capacity)
            : m_grammar(grammar)
        {
            // The buffer must not be reallocated once string_of() has handed out views into it, so
            // its full size is fixed here.
            m_grammar.text.reset(new char[capacity]);
            m_text_end = m_grammar.text.get();
        }

        std::optional<std::string_view> string_of(element value)
        {
            std::string_view text;
            if (value.get_string().get(text) != simdjson::SUCCESS)
                return std::nullopt;
            // The copy is needed because the parsed text belongs to the simdjson parser, which is
            // destroyed when parse_raw_grammar() returns. Strings are packed end to end without a
            // terminating zero, so only the view knows the length.
            char* copy = m_text_end;
            std::memcpy(copy, text.data(), text.size());
            m_text_end += text.size();
            return std::string_view(copy, text.size());
        }

        RawRule& new_rule()
        {
            constexpr size_t block_size = 256;
            auto& blocks = m_grammar.rule_blocks;
            // Rules never move once handed out: a full block is left alone and the 257th rule
            // opens a second one. A single growing vector of rules would break the pointers
            // between rules, and the reference that rule() holds while it recurses.
            if (blocks.empty() || m_grammar.rules_in_last_block == block_size) {
                blocks.push_back(std::make_unique<RawRule[]>(block_size));
                m_grammar.rules_in_last_block = 0;
            }
            return blocks.back()[m_grammar.rules_in_last_block++];
        }

        // JS truthiness of a value, for flags such as applyEndPatternLast.
        static bool truthy(element value)
        {
            switch (value.type()) {
            case element_type::BOOL:
                return bool(value.get_bool());
            case element_type::INT64:
                return int64_t(value.get_int64()) != 0;
            case element_type::UINT64:
                return uint64_t(value.get_uint64()) != 0;
            case element_type::DOUBLE:
                return double(value.get_double()) != 0.0;
            case element_type::STRING:
                // Only the empty string is false, so the strings `0` and `false` count as true.
                return !std::string_view(value.get_string()).empty();
            case element_type::NULL_VALUE:
                return false;
            // Arrays and objects are left for this case and are true even when empty.
            default:
                return true;
            }
        }

        const RawRule* rule(element value)
        {
            // A value that is not an object still yields a rule, with nothing set, so callers can
            // follow rule pointers without a null check. Unknown keys are ignored, and a repeated
            // key overwrites the earlier value.
            RawRule& out = new_rule();
            if (value.type() != element_type::OBJECT)
                return &out;
            for (auto field : simdjson::dom::object(value)) {
                std::string_view key = field.key;
                element v = field.value;
                if (key == "include")
                    out.include = string_of(v);
                else if (key == "name")
                    out.name = string_of(v);
                else if (key == "contentName")
                    out.content_name = string_of(v);
                else if (key == "match")
                    out.match = string_of(v);
                else if (key == "begin")
                    out.begin = string_of(v);
                else if (key == "end")
                    out.end = string_of(v);
                else if (key == "while")
                    out.while_ = string_of(v);
                else if (key == "captures")
                    out.captures = captures(v);
                else if (key == "beginCaptures")
                    out.begin_captures = captures(v);
                else if (key == "endCaptures")
                    out.end_captures = captures(v);
                else if (key == "whileCaptures")
                    out.while_captures = captures(v);
                else if (key == "applyEndPatternLast")
                    out.apply_end_pattern_last = truthy(v);
                else if (key == "patterns")
                    out.patterns = patterns(v);
                else if (key == "repository")
                    out.repository = repository(v);
            }
            return &out;
        }

        std::optional<std::vector<RawCapture>> captures(element value)
        {
            std::vector<RawCapture> out;
            if (value.type() == element_type::ARRAY) {
                // In an array the position is the group number, and an element that is not an
                // object still takes up its number.
                long index = 0;
                for (element item : simdjson::dom::array(value))
                    out.push_back({ index++, rule(item) });
                return out;
            }
            if (value.type() != element_type::OBJECT)
                return std::nullopt;
            // JS for-in order: integer-like keys ascending, then the others in file order.
            std::vector<std::pair<std::string_view, element>> fields;
            for (auto field : simdjson::dom::object(value))
                fields.emplace_back(field.key, field.value);
            std::vector<RawCapture> named;
            for (auto& [key, item] : fields) {
                long index = js_parse_int(key);
                // Only plain decimal keys without a leading zero count as integer-like. Keys `10`,
                // `x`, `2` come out as 2, 10 and then `x` with index -1; `01` has index 1 but
                // stays among the named ones.
                bool canonical = !key.empty() && key.find_first_not_of("0123456789") == std::string_view::npos
                    && (key.size() == 1 || key[0] != '0');
                (canonical ? out : named).push_back({ index, rule(item) });
            }
            // The sort is stable so that captures with equal indices keep their file order.
            std::stable_sort(out.begin(), out.end(),
                [](const RawCapture& a, const RawCapture& b) { return a.index < b.index; });
            out.insert(out.end(), named.begin(), named.end());
            return out;
        }

        std::optional<std::vector<const RawRule*>> patterns(element value)
        {
            // Absent and empty lists are kept apart, because for_each_child() follows a rule's own
            // include only when it has no pattern list at all.
            if (value.type() != element_type::ARRAY)
                return std::nullopt;
            std::vector<const RawRule*> out;
            for (element item : simdjson::dom::array(value))
                out.push_back(rule(item));
            return out;
        }

        RawRepository repository(element value)
        {
            RawRepository out;
            // When rule() stores this empty result, the rule still counts as having a repository
            // of its own.
            if (value.type() != element_type::OBJECT)
                return out;
            // Names are copied into strings of their own because the keys live in the simdjson
            // parser. Duplicates are kept, and RawRepository::find() picks the last.
            for (auto field : simdjson::dom::object(value))
                out.entries.emplace_back(std::string(field.key), rule(field.value));
            return out;
        }

    private:
        RawGrammar& m_grammar;
        char* m_text_end = nullptr;
    };

} // namespace

std::unique_ptr<RawGrammar> parse_raw_grammar(std::string_view json)
{
    simdjson::dom::parser parser;
    // simdjson reads past the end of its input, so the text is copied into a buffer with the
    // padding it requires.
    simdjson::padded_string padded(json);
    element root;
    // Invalid JSON and a top level that is not an object both give null. Below this point wrong
    // types are tolerated and leave the field unset or empty.
    if (parser.parse(padded).get(root) != simdjson::SUCCESS || root.type() != element_type::OBJECT)
        return nullptr;
    auto grammar = std::make_unique<RawGrammar>();
    Parser p(*grammar, json.size());
    for (auto field : simdjson::dom::object(root)) {
        std::string_view key = field.key;
        if (key == "scopeName") {
            if (auto s = p.string_of(field.value))
                grammar->scope_name = *s;
        } else if (key == "name") {
            grammar->name = p.string_of(field.value);
        } else if (key == "patterns") {
            grammar->patterns = p.patterns(field.value);
        } else if (key == "repository") {
            grammar->repository = p.repository(field.value);
        } else if (key == "injectionSelector") {
            grammar->injection_selector = p.string_of(field.value);
        } else if (key == "injections" && field.value.type() == element_type::OBJECT) {
            for (auto injection : simdjson::dom::object(field.value))
                grammar->injections.emplace_back(std::string(injection.key), p.rule(injection.value));
        }
    }
    return grammar;
}

} // namespace generator::textmate

namespace generator::textmate {

namespace {

    // The rules a compiled rule reaches, as Grammar::compile_rule walks them: retokenized captures
    // under the rule's own repository, then its patterns under that repository overlaid by the rule's
    // nested one (include-only rules only). `on_rule` sees rules written in place, `on_include`
    // include strings.
    template<typename OnRule, typename OnInclude>
    void for_each_child(const RawRule& rule, bool& overlays, OnRule on_rule, OnInclude on_include)
    {
        auto captures = [&](const std::optional<std::vector<RawCapture>>& list) {
            if (list) {
                for (const auto& c : *list) {
                    // Captures are passed on only when they have patterns. The false flag tells
                    // the visitor that they stay under the rule's own chain, outside its nested
                    // repository.
                    if (c.rule->patterns)
                        on_rule(c.rule, false);
                }
            }
        };
        // An empty `match` counts as absent, whereas `begin` counts as soon as it is present, even
        // if empty. A rule with a match returns early, so its patterns are not visited.
        const bool match = rule.match && !rule.match->empty();
        const bool include_only = !match && !rule.begin;
        if (match) {
            captures(rule.captures);
            return;
        }
        if (!include_only) {
            // Start and end each fall back to the shared `captures`. When both do, the same
            // capture rules are reported twice, so visitors must tolerate repeats.
            captures(rule.begin_captures ? rule.begin_captures : rule.captures);
            const bool is_while = rule.while_ && !rule.while_->empty();
            const auto& end = is_while ? rule.while_captures : rule.end_captures;
            captures(end ? end : rule.captures);
        }
        // This is set before the first pattern or include is reported, so callbacks may read it. A
        // match rule returns before this line, hence callers must start it at false.
        overlays = include_only && rule.repository;
        if (rule.patterns) {
            for (const RawRule* p : *rule.patterns) {
                // An entry with an include is reported by that string alone and its other fields
                // are not looked at. Empty strings are filtered out, so visitors may read the
                // first character unchecked.
                if (p->include && !p->include->empty())
                    on_include(*p->include);
                else
                    on_rule(p, true);
            }
        } else if (include_only && rule.include && !rule.include->empty()) {
            on_include(*rule.include);
        }
    }

    class Analysis {
    public:
        Analysis(const RawGrammar& grammar, const std::optional<std::vector<std::string>>& entry_names)
            : m_grammar(grammar)
            , m_entry_names(entry_names)
        {
            // The top level is modelled as a rule with only patterns. Its address identifies it in
            // the maps and sets below, so each `$self` leads to the same node.
            if (grammar.patterns)
                m_self.patterns = *grammar.patterns;
        }

        RawGrammarFacts run()
        {
            // The null entry stands for the grammar's top level, whose own node is private to this
            // object; raw_rules_maybe_dropped() turns null back into it.
            m_facts.rules.push_back(nullptr);
            // The order matters: m_seen keeps the chain of the first arrival, so rules reachable
            // from the top level are recorded as reached from there, ahead of the repository and
            // the injections.
            visit(&m_self, 0);
            for (const auto& [name, rule] : m_grammar.repository.entries)
                visit(rule, 0);
            for (const auto& [selector, rule] : m_grammar.injections)
                visit(rule, 0);
            for (const RawRule* rule : m_conflicts) {
                // Being reached under two chains matters only if some name below the rule can
                // resolve differently. The insertion test also drops duplicates, as a rule is
                // added to m_conflicts on each differing arrival.
                if (refers_to_overlay(rule) && m_sensitive.insert(rule).second)
                    m_facts.order_sensitive.push_back(rule);
            }
            // The comparison looks only at sensitive rules, so it has to wait until that set is
            // complete.
            if (!m_sensitive.empty())
                m_facts.entries_agree = entries_agree(nullptr, false);
            if (m_facts.nested_repositories) {
                m_facts.conflicted.insert(m_conflicts.begin(), m_conflicts.end());
                for (const auto& [rule, chain] : m_seen) {
                    std::vector<const RawRule*> owners;
                    // Walking up the parents meets the innermost owner first, so inserting at the
                    // front stores the outermost first. KeptCheck relies on this order when it
                    // searches a chain from its back.
                    for (size_t c = chain; c != 0; c = m_chains[c].parent)
                        owners.insert(owners.begin(), m_chains[c].owner);
                    m_facts.chains.emplace(rule, std::move(owners));
                }
            }
            // The facts are moved out, so run() is meant for one call. The later queries take
            // their answers from the chains and the sensitive set, not from m_facts.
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
            std::unordered_map<const RawRule*, size_t> settled;
            // Rules reached from `first` are already compiled when the other entries come, so the
            // chain they got no longer depends on which entry follows. The separate flag is needed
            // because a null `first` means the top level.
            if (has_first)
                arrive(first ? first : &m_self, 0, settled);
            std::unordered_map<const RawRule*, size_t> agreed;
            for (const RawRule* entry : entries()) {
                // Each entry starts with a fresh map, as if it were the next one compiled.
                std::unordered_map<const RawRule*, size_t> arrivals;
                arrive(entry, 0, arrivals);
                for (const auto& [rule, chain] : arrivals) {
                    if (!m_sensitive.count(rule) || settled.count(rule))
                        continue;
                    auto [it, fresh] = agreed.try_emplace(rule, chain);
                    // Comparing numbers is enough because overlay() gives equal chains one number.
                    // If one entry reaches a sensitive rule under chain 0 and another under chain
                    // 1, the result depends on their order and the answer is no.
                    if (!fresh && it->second != chain)
                        return false;
                }
            }
            return true;
        }

    private:
        // Chains of nested repositories, interned: chain 0 is the grammar's own repository alone.
        struct Chain {
            // A parent is stored before its children and so has a smaller index, which is why
            // every walk up ends at chain 0.
            size_t parent;
            const RawRule* owner;
        };

        size_t overlay(size_t chain, const RawRule* owner)
        {
            // An existing pair of parent and owner is reused, which is what lets chains be
            // compared by number. The search starts at 1 because chain 0 has no owner.
            for (size_t i = 1; i < m_chains.size(); ++i) {
                if (m_chains[i].parent == chain && m_chains[i].owner == owner)
                    return i;
            }
            m_chains.push_back({ chain, owner });
            m_facts.nested_repositories = true;
            // One owner can appear in several chains, but its names need collecting only once.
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
            // The innermost repository wins and the grammar's own comes last. Owners on a chain
            // have a repository, since overlay() is called only for rules that do.
            for (size_t c = chain; c != 0; c = m_chains[c].parent) {
                if (const RawRule* found = m_chains[c].owner->repository->find(name))
                    return found;
            }
            return m_grammar.repository.find(name);
        }

        void visit(const RawRule* rule, size_t chain, bool as_pattern = true)
        {
            // This comes before the test for known rules because a rule first met as a capture may
            // be met later as a pattern, and must then still be listed.
            if (as_pattern && rule != &m_self && m_pattern_rules.insert(rule).second)
                m_facts.rules.push_back(rule);
            auto [it, inserted] = m_seen.try_emplace(rule, chain);
            if (!inserted) {
                // A known rule is not walked again. Arriving under another chain only marks it as
                // a conflict, which run() examines afterwards.
                if (it->second != chain)
                    m_conflicts.push_back(rule);
                return;
            }
            bool overlays = false;
            size_t inner = chain;
            for_each_child(
                *rule, overlays,
                [&](const RawRule* child, bool in_patterns) {
                    // The chain is extended at the first child that needs it, so a repository on a
                    // rule without children creates none. The new number differs from `chain`, so
                    // this happens once per visit.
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
            if (include == "$base" || include == "#$base") {
                m_facts.uses_base = true;
                return;
            }
            if (include == "$self" || include == "#$self") {
                visit(&m_self, chain);
                return;
            }
            size_t sharp = include.find('#');
            if (sharp == 0) {
                // The target is visited under the chain of the including rule, not under that of
                // the repository where the name was found, so names below it still see the nested
                // definitions.
                if (const RawRule* target = find(chain, include.substr(1)))
                    visit(target, chain);
                else
                    m_facts.missing_local = true;
                return;
            }
            // `source.css#rules` splits into scope `source.css` and name `rules`. Without a sharp
            // the whole string is the scope and the name stays empty, which means the grammar's
            // top level.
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
            // The top level is always an entry. If no list of names was given, every repository
            // rule may be entered from outside; listed names that the repository lacks are
            // skipped.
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
            // The first arrival wins, as in a compile that reuses rules it has already begun.
            // Stopping here also ends cycles and keeps chains from growing without bound.
            if (!first.try_emplace(rule, chain).second)
                return;
            bool overlays = false;
            size_t inner = chain;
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
                        size_t sharp = include.find('#');
                        if (include.substr(0, sharp) == m_grammar.scope_name) {
                            const RawRule* target = sharp == std::string_view::npos
                                ? &m_self
                                : m_grammar.repository.find(include.substr(sharp + 1));
                            // A grammar that includes itself by scope name goes back to chain 0,
                            // the same choice that include() makes.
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
            std::vector<const RawRule*> stack { start };
            std::unordered_set<const RawRule*> done;
            while (!stack.empty()) {
                const RawRule* rule = stack.back();
                stack.pop_back();
                // Each rule is expanded once, which ends the search on cyclic grammars.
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
                            // A hit settles the answer, so the rules inside nested repositories
                            // need not be followed by name; going on through the top repository is
                            // enough.
                            if (m_overlay_names.count(std::string(name)))
                                found = true;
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
        const std::optional<std::vector<std::string>>& m_entry_names;
        RawRule m_self;
        RawGrammarFacts m_facts;
        std::vector<Chain> m_chains { { 0, nullptr } };
        std::unordered_map<const RawRule*, size_t> m_seen;
        std::unordered_set<const RawRule*> m_pattern_rules;
        std::unordered_set<const RawRule*> m_sensitive;
        std::vector<const RawRule*> m_conflicts;
        std::unordered_set<const RawRule*> m_overlay_owners;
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
            // A rule with a match has a pattern of its own, so nothing it includes can cause it to
            // be dropped.
            if (rule->match && !rule->match->empty())
                return true;
            if (m_kept.count(rule))
                return true;
            // A rule that includes itself is still being compiled when it meets itself: kept.
            if (!m_stack.empty() && m_stack.back() == rule)
                return true;
            // False means unsure, not dropped. The step limit is shared by all rules checked with
            // this object, and once it is passed undecided rules get the cautious no. The limit is
            // tested first so that a refused rule is not left on the path.
            if (++m_steps > 200000 || !m_path.insert(rule).second)
                return false;
            m_stack.push_back(rule);
            // A rule reached under several chains is compiled in whichever comes first: below it,
            // a name that a nested repository defines is unsure.
            const bool conflicted = m_facts && m_facts->conflicted.count(rule);
            // The flag adds 0 or 1, and the same amount is taken off below, so the count covers
            // exactly the rules on the current path.
            m_unsure += conflicted;
            bool kept;
            if (!rule->begin) {
                // Only a rule without `begin` puts its nested repository on the chain, in line
                // with for_each_child(); the other branch passes the chain on unchanged.
                std::vector<const RawRule*> inner = chain;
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
            // An unknown rule, or one checked without facts, gets the empty chain, meaning the
            // grammar's own repository alone.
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
            // One pattern that surely stays is enough to keep the list from becoming empty, so the
            // search ends at the first yes.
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
                size_t sharp = include.find('#');
                std::string_view scope = include.substr(0, sharp);
                std::string_view name
                    = sharp == std::string_view::npos ? std::string_view() : include.substr(sharp + 1);
                // Without a callback every include of another grammar is unsure, and so is a name
                // starting with `$`.
                return m_external && !(!name.empty() && name[0] == '$') && m_external(scope, name);
            }
            if (include.size() < 2 || include[1] == '$')
                return false;
            std::string_view name = include.substr(1);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (const RawRule* found = (*it)->repository->find(name))
                    return rule(found, chain);
            }
            // m_facts needs no null check here: m_unsure can be above zero only when facts were
            // given.
            if (m_unsure && m_facts->overlay_names.count(name))
                return false;
            const RawRule* found = m_grammar.repository.find(name);
            return found && rule(found, chain);
        }

        const RawGrammar& m_grammar;
        const ExternalKept& m_external;
        const RawGrammarFacts* m_facts;
        // Number of rules on the current path that are reached under more than one chain.
        int m_unsure = 0;
        RawRule m_self;
        // Holds the same rules as m_stack. The set answers whether a rule is on the path, the
        // vector which rule is being checked right now.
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
    // A null rule asks about the top level.
    if (raw_rule_always_kept(grammar, nullptr))
        top_level_kept.insert(grammar.scope_name);
    for (const auto& [target, name] : analyze_raw_grammar(grammar).external) {
        // Names are grouped by the grammar they point into: `source.css#rules` adds `rules` under
        // `source.css`. An include without a name refers to a whole grammar and adds nothing.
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
    // The returned facts are not needed; the call fills the set of sensitive rules that the next
    // line compares.
    analysis.run();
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
    // `facts` must come from this same grammar, as rules are looked up by address. One checker
    // serves the whole list, so rules found kept for one entry shorten the work for the next.
    KeptCheck check(grammar, external, facts.nested_repositories ? &facts : nullptr);
    std::vector<const RawRule*> out;
    for (const RawRule* rule : rules) {
        // The null entry for the top level has no recorded chain and gets the empty one, which is
        // where the analysis starts it too.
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
                    // Chains are not tracked here, so a name is followed into every nested
                    // repository that defines it. This can report a recursion that does not occur,
                    // but does not miss one that runs through such a repository.
                    for (const RawRule* owner : facts.overlay_owners) {
                        if (const RawRule* target = owner->repository->find(name))
                            stack.push_back(target);
                    }
                } else {
                    std::string_view scope = include.substr(0, include.find('#'));
                    // Another grammar may include this one in turn, so reaching one that is
                    // present counts as recursion without looking inside. One that is absent leads
                    // nowhere.
                    if (scope == grammar.scope_name || present(scope))
                        recurs = true;
                }
            });
    };
    // The start is expanded before the loop and is not put in `done`, so meeting it on the stack
    // later proves that it reaches itself.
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
