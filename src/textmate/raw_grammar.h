#pragma once

// Raw grammars: the TextMate JSON as read, before rules are compiled. Immutable once parsed and shared
// by every root grammar that embeds them.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace generator::textmate {

struct RawRule;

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

// Strings view the owning RawGrammar's text (or, for rules a Grammar makes up, text that outlives them).
struct RawRule {
    std::optional<std::string_view> include;
    std::optional<std::string_view> name;
    std::optional<std::string_view> content_name;
    std::optional<std::string_view> match;
    std::optional<std::string_view> begin;
    std::optional<std::string_view> end;
    std::optional<std::string_view> while_;
    // Absent captures (nullopt) differ from present-but-empty ones: `beginCaptures || captures`.
    std::optional<std::vector<RawCapture>> captures;
    std::optional<std::vector<RawCapture>> begin_captures;
    std::optional<std::vector<RawCapture>> end_captures;
    std::optional<std::vector<RawCapture>> while_captures;
    bool apply_end_pattern_last = false;
    std::optional<std::vector<const RawRule*>> patterns;
    std::optional<RawRepository> repository;
};

struct RawGrammar {
    std::string scope_name;
    std::optional<std::string> name;
    std::optional<std::vector<const RawRule*>> patterns;
    RawRepository repository;
    std::vector<std::pair<std::string, const RawRule*>> injections; // selector -> rule
    std::optional<std::string> injection_selector;
    // Own every rule and string above. Rules come in blocks and strings share one buffer, as a
    // grammar has thousands of each and a heap block apiece made parsing several times slower.
    std::vector<std::unique_ptr<RawRule[]>> rule_blocks;
    size_t rules_in_last_block = 0;
    std::unique_ptr<char[]> text;
};

// Parses a grammar's JSON. Returns nullptr when the text is not a JSON object. Values of unexpected
// types are ignored (as a missing key), which is what the reference's JS truthiness tests amount to.
std::unique_ptr<RawGrammar> parse_raw_grammar(std::string_view json);

} // namespace generator::textmate
