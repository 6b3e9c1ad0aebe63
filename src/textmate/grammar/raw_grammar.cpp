/*
 * Turns the JSON text of a TextMate grammar into a RawGrammar that no longer needs that text.
 * parse_raw_grammar lets simdjson build a document and hands its top-level values to one Parser,
 * whose rule() recurses through captures(), patterns() and repository() for the rules nested
 * inside. The Parser writes straight into the grammar: rules go into its blocks and string values
 * into its text buffer, and the pointers and views given out lead there. The buffer is sized once
 * and filled front to back, so a Parser serves one grammar and one text.
 */
#include "textmate/grammar/raw_grammar.h"

#include "textmate/grammar/grammar_source.h"

#include <cstdlib>
#include <cstring>
#include <simdjson.h>

namespace generator::textmate {

const RawRule* RawRepository::find(std::string_view name) const
{
    // Searching from the back makes the last of several equal names win: with entries a, b, a the
    // third is found.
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
        // An empty key, a lone sign and text such as "x1" all end here, with -1 standing for NaN.
        if (i >= key.size() || key[i] < '0' || key[i] > '9')
            return -1;
        long value = 0;
        // Stops at the first character that is no digit, as parseInt does, so "12ab" gives 12.
        for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
            value = value * 10 + (key[i] - '0');
            // Tested after each digit, so value never passes 1000009 and a long run of digits
            // cannot overflow.
            if (value > 100000)
                return -1; // no grammar has that many groups; keeps the vector small
        }
        // A negative number cannot be a group, so "-3" gives the same -1 as a key that is no
        // number.
        return negative ? -1 : value;
    }

    class Parser {
    public:
        // `capacity` bounds the total length of the strings: the JSON text's length will do, as a
        // string never grows by unescaping.
        Parser(RawGrammar& grammar, size_t capacity)
            : m_grammar(grammar)
        {
            // Must never be reallocated, as the views from string_of point into it. Only bytes
            // already written are ever viewed, so it can start uninitialized.
            m_grammar.text = std::make_unique_for_overwrite<char[]>(capacity);
            m_text_end = m_grammar.text.get();
        }

        std::optional<std::string_view> string_of(element value)
        {
            // The text belongs to the simdjson document, which dies when parse_raw_grammar
            // returns, hence the copy. Copies lie end to end without terminators, so only the view
            // knows where one stops.
            std::string_view text;
            if (value.get_string().get(text) != simdjson::SUCCESS)
                return std::nullopt;
            char* copy = m_text_end;
            std::memcpy(copy, text.data(), text.size());
            m_text_end += text.size();
            return std::string_view(copy, text.size());
        }

        RawRule& new_rule()
        {
            // The returned reference stays valid while more rules are made, which rule() relies on
            // as it recurses: growing rule_blocks moves the pointers to the blocks, not the rules
            // in them.
            auto& blocks = m_grammar.rule_blocks;
            if (blocks.empty() || m_grammar.rules_in_last_block == kRawRuleBlock) {
                blocks.push_back(std::make_unique<RawRule[]>(kRawRuleBlock));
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
                return !std::string_view(value.get_string()).empty();
            case element_type::NULL_VALUE:
                return false;
            default:
                return true;
            }
        }

        const RawRule* rule(element value)
        {
            // Taken before the children are parsed, so a parent comes before its nested rules in
            // the blocks. A value that is not an object still yields a rule, an empty one, so the
            // pointers stored in lists are never null. When a key is repeated, the later value
            // replaces the earlier.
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
            // An array numbers its groups by position, starting at 0.
            if (value.type() == element_type::ARRAY) {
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
                // Only a key JS would treat as an array index sorts by number. Keys "2", "x",
                // "01", "1" come out as 1, 2, "x" (-1), "01" (index 1): the last two parse as they
                // can but keep file order at the end.
                bool canonical = !key.empty() && key.find_first_not_of("0123456789") == std::string_view::npos
                    && (key.size() == 1 || key[0] != '0');
                (canonical ? out : named).push_back({ index, rule(item) });
            }
            // Stable, so equal keys keep their file order.
            std::stable_sort(out.begin(), out.end(),
                [](const RawCapture& a, const RawCapture& b) { return a.index < b.index; });
            out.insert(out.end(), named.begin(), named.end());
            return out;
        }

        std::optional<std::vector<const RawRule*>> patterns(element value)
        {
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
            if (value.type() != element_type::OBJECT)
                return out;
            // Repeated names are all kept here; RawRepository::find chooses among them.
            for (auto field : simdjson::dom::object(value))
                out.entries.emplace_back(std::string(field.key), rule(field.value));
            return out;
        }

    private:
        RawGrammar& m_grammar;
        char* m_text_end = nullptr;
    };

} // namespace

std::unique_ptr<RawGrammar> GrammarSource::raw_grammar(std::string_view scope_name) const
{
    // Null covers both a source without this grammar and JSON that does not parse to an object.
    auto json = grammar_json(scope_name);
    return json ? parse_raw_grammar(*json) : nullptr;
}

std::unique_ptr<RawGrammar> parse_raw_grammar(std::string_view json)
{
    simdjson::dom::parser parser;
    // simdjson reads a little past the end of its input, so it gets a copy with spare bytes behind
    // the text.
    simdjson::padded_string padded(json);
    element root;
    // root is set only when parsing succeeded, so the error must be tested before its type.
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
            // The selector is copied into its own string rather than the text buffer, whose
            // capacity is for string values.
            for (auto injection : simdjson::dom::object(field.value))
                grammar->injections.emplace_back(std::string(injection.key), p.rule(injection.value));
        }
    }
    return grammar;
}

} // namespace generator::textmate
