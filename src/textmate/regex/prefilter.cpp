#include "textmate/regex/prefilter.h"

#include "textmate/regex/regex_syntax.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdlib>
#include <string>

namespace generator::textmate {

namespace {

    using namespace syntax;

    // Index past the quantifiers at s[i] (with their lazy or possessive marks; Oniguruma allows them
    // in a row, as in `\s+{0,1}`), setting `min` to 0 when they may repeat nothing and 1 otherwise;
    // i when there is none.
    size_t quantifier_end(std::string_view s, size_t i, unsigned& min)
    {
        min = 1;
        while (i < s.size()) {
            size_t end = i;
            if (s[i] == '?' || s[i] == '*') {
                min = 0;
                end = i + 1;
            } else if (s[i] == '+') {
                end = i + 1;
            } else if (s[i] == '{') {
                size_t j = i + 1;
                while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ','))
                    ++j;
                if (j == i + 1 || j >= s.size() || s[j] != '}')
                    return i; // a literal {
                if (s[i + 1] == ',' || std::atoi(std::string(s.substr(i + 1, j - i - 1)).c_str()) == 0)
                    min = 0;
                end = j + 1;
            } else {
                return i;
            }
            if (end < s.size() && s[end] == '+' && s[i] != '{')
                ++end; // possessive
            else if (end < s.size() && s[end] == '?')
                ++end; // lazy
            i = end;
        }
        return i;
    }

    // The literal prefixes that every match of `s` begins with one of, or nothing.
    std::optional<std::vector<std::string>> prefixes(
        std::string_view s, bool case_insensitive, unsigned depth)
    {
        if (depth > 16)
            return std::nullopt;
        auto alts = alternatives(s, 0, s.size());
        if (!alts)
            return std::nullopt;
        std::vector<std::string> out;
        for (std::string_view alt : *alts) {
            const size_t start = skip_zero_width(alt);
            if (start == npos)
                return std::nullopt;
            alt.remove_prefix(start);
            if (!alt.empty() && alt[0] == '(') {
                // A sequence that starts with a group: the group's words begin its matches, unless
                // the group may match nothing.
                const size_t body = group_body(alt, 0);
                const size_t close = group_end(alt, 0);
                if (body == npos || close == npos)
                    return std::nullopt;
                unsigned min = 1;
                quantifier_end(alt, close + 1, min);
                if (min == 0)
                    return std::nullopt;
                auto inner = prefixes(alt.substr(body, close - body), case_insensitive, depth + 1);
                if (!inner)
                    return std::nullopt;
                out.insert(out.end(), inner->begin(), inner->end());
                continue;
            }
            for (std::string& prefix : literal_prefixes(alt, case_insensitive)) {
                if (prefix.empty())
                    return std::nullopt;
                out.push_back(std::move(prefix));
            }
        }
        return out;
    }

    using ByteSet = std::bitset<256>;

    void add_non_ascii(ByteSet& set)
    {
        static const ByteSet non_ascii = ~ByteSet() << 0x80;
        set |= non_ascii;
    }

    void add_char(ByteSet& set, unsigned char c, bool case_insensitive)
    {
        set.set(c);
        if (case_insensitive && std::isalpha(c)) {
            set.set(static_cast<unsigned char>(std::tolower(c)));
            set.set(static_cast<unsigned char>(std::toupper(c)));
            add_non_ascii(set); // K and s fold from U+212A and U+017F
        }
    }

    // Adds the first bytes of what the shorthand or control escape \c matches; false when it is not
    // one of those.
    bool add_escape(ByteSet& set, char c)
    {
        auto add_range = [&](char from, char to) {
            for (char m = from; m <= to; ++m)
                set.set(static_cast<unsigned char>(m));
        };
        switch (c) {
        case 'd':
            add_range('0', '9');
            break;
        case 'h':
            add_range('0', '9');
            add_range('a', 'f');
            add_range('A', 'F');
            break;
        case 'w':
            add_range('0', '9');
            add_range('a', 'z');
            add_range('A', 'Z');
            set.set('_');
            break;
        case 's':
            for (char m : std::string_view(" \t\n\v\f\r"))
                set.set(static_cast<unsigned char>(m));
            break;
        case 'n':
            set.set('\n');
            return true;
        case 't':
            set.set('\t');
            return true;
        default:
            return false;
        }
        add_non_ascii(set); // Unicode digits, letters and spaces
        return true;
    }

    // Adds the bytes a match of the class at s[i] == '[' may begin with, setting `next` past it;
    // false for what it does not understand (negation, nesting, intersections, properties).
    bool add_class(ByteSet& set, std::string_view s, size_t i, bool case_insensitive, size_t& next)
    {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '^' || s[j] == ']'))
            return false;
        while (j < s.size() && s[j] != ']') {
            auto c = static_cast<unsigned char>(s[j]);
            if (c == '[' || (c == '&' && j + 1 < s.size() && s[j + 1] == '&'))
                return false;
            if (c >= 0x80) {
                if (case_insensitive)
                    return false; // may fold to ASCII ("ss" for ß)
                add_non_ascii(set);
                ++j;
                continue;
            }
            if (c == '\\') {
                if (j + 1 >= s.size())
                    return false;
                const char e = s[j + 1];
                if (!is_escaped_literal(e)) {
                    if (!add_escape(set, e))
                        return false;
                    j += 2;
                    continue;
                }
                c = static_cast<unsigned char>(e);
                ++j;
            }
            if (j + 2 < s.size() && s[j + 1] == '-' && s[j + 2] != ']') {
                auto last = static_cast<unsigned char>(s[j + 2]);
                if (last == '\\' || last == '[' || last >= 0x80 || last < c)
                    return false;
                for (unsigned m = c; m <= last; ++m)
                    add_char(set, static_cast<unsigned char>(m), case_insensitive);
                j += 3;
                continue;
            }
            add_char(set, c, case_insensitive);
            ++j;
        }
        if (j >= s.size())
            return false;
        next = j + 1;
        return true;
    }

    // The bytes every match of `s` may begin with: per alternative, those of its characters,
    // classes and groups up to the first that it cannot skip (zero-width items in between do not
    // consume); nothing when an alternative may match nothing or holds what this does not read.
    std::optional<ByteSet> first_bytes(std::string_view s, bool case_insensitive, unsigned depth)
    {
        if (depth > 16)
            return std::nullopt;
        auto alts = alternatives(s, 0, s.size());
        if (!alts)
            return std::nullopt;
        ByteSet set;
        for (std::string_view alt : *alts) {
            for (size_t i = 0;;) {
                i = skip_zero_width(alt, i);
                if (i == npos || i >= alt.size())
                    return std::nullopt; // may match nothing, or unbalanced
                size_t next = npos;
                const char c = alt[i];
                if (c == '(') {
                    const size_t body = group_body(alt, i);
                    const size_t close = group_end(alt, i);
                    if (body == npos || close == npos)
                        return std::nullopt;
                    auto inner = first_bytes(alt.substr(body, close - body), case_insensitive, depth + 1);
                    if (!inner)
                        return std::nullopt;
                    set |= *inner;
                    next = close + 1;
                } else if (c == '[') {
                    if (!add_class(set, alt, i, case_insensitive, next))
                        return std::nullopt;
                } else if (c == '\\') {
                    if (i + 1 >= alt.size())
                        return std::nullopt;
                    if (is_escaped_literal(alt[i + 1]))
                        add_char(set, static_cast<unsigned char>(alt[i + 1]), case_insensitive);
                    else if (!add_escape(set, alt[i + 1]))
                        return std::nullopt;
                    next = i + 2;
                } else if (is_plain_literal(c)) {
                    add_char(set, static_cast<unsigned char>(c), case_insensitive);
                    next = i + 1;
                } else if (static_cast<unsigned char>(c) >= 0xC2 && !case_insensitive) {
                    set.set(static_cast<unsigned char>(c)); // a UTF-8 lead byte
                    next = i + 1;
                    while (next < alt.size() && (static_cast<unsigned char>(alt[next]) & 0xC0) == 0x80)
                        ++next;
                } else {
                    return std::nullopt;
                }
                unsigned min = 1;
                i = quantifier_end(alt, next, min);
                if (min > 0)
                    break; // what follows comes after this item's first byte
            }
        }
        return set;
    }

    // The words that every match of the positive lookbehind among the leading zero-width items of
    // `pattern` is made of (\b and ^ at their ends dropped), or nothing.
    std::optional<std::vector<std::string>> lookbehind_words(std::string_view s, bool case_insensitive)
    {
        auto top = alternatives(s, 0, s.size());
        if (!top || top->size() != 1)
            return std::nullopt;
        size_t i = 0;
        while (true) {
            const size_t next = zero_width_end(s, i);
            if (next == npos || next == i)
                return std::nullopt;
            if (s.substr(i, 4) == "(?<=") {
                auto alts = alternatives(s, i + 4, next - 1);
                std::vector<std::string> out;
                for (std::string_view alt : alts ? *alts : std::vector<std::string_view>()) {
                    while (alt.substr(0, 2) == "\\b" || alt.substr(0, 1) == "^")
                        alt.remove_prefix(alt[0] == '^' ? 1 : 2);
                    while (alt.size() >= 2 && alt.substr(alt.size() - 2) == "\\b"
                        && (alt.size() < 3 || alt[alt.size() - 3] != '\\'))
                        alt.remove_suffix(2);
                    size_t consumed = 0;
                    auto words = literal_prefixes(alt, case_insensitive, &consumed);
                    if (consumed != alt.size() || words.front().empty()) {
                        out.clear();
                        break;
                    }
                    out.insert(out.end(), words.begin(), words.end());
                }
                if (!out.empty())
                    return out;
            }
            i = next;
        }
    }

    // Index past the escape at s[i] == '\\' with its arguments (\x41, \x{41}, \p{L}, \k<n>, \12, ...).
    size_t escape_end(std::string_view s, size_t i)
    {
        size_t j = i + 2;
        if (i + 1 >= s.size())
            return s.size();
        const char c = s[i + 1];
        if (j < s.size() && (s[j] == '{' || s[j] == '<' || (s[j] == '\'' && (c == 'k' || c == 'g')))) {
            const char close = s[j] == '{' ? '}' : s[j] == '<' ? '>' : '\'';
            const size_t end = s.find(close, j);
            return end == npos ? s.size() : end + 1;
        }
        if (c == 'x' || c == 'u') {
            const size_t max = c == 'x' ? 2 : 4;
            for (size_t k = 0; k < max && j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]));
                 ++k)
                ++j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                ++j;
        } else if ((c == 'C' || c == 'M') && j < s.size() && s[j] == '-') {
            j += 2;
        } else if (c == 'c') {
            j += 1;
        }
        return std::min(j, s.size());
    }

    size_t shortest(const std::vector<std::string>& words)
    {
        size_t n = SIZE_MAX;
        for (const auto& w : words)
            n = std::min(n, w.size());
        return n;
    }

    // Words one of which every match of `s` contains, or nothing: a literal run or a group that the
    // sequence cannot skip, the most selective one found; for alternatives, the union of theirs.
    std::optional<std::vector<std::string>> contained_words(
        std::string_view s, bool case_insensitive, unsigned depth)
    {
        if (depth > 16)
            return std::nullopt;
        auto alts = alternatives(s, 0, s.size());
        if (!alts)
            return std::nullopt;
        if (alts->size() > 1) {
            std::vector<std::string> out;
            for (std::string_view alt : *alts) {
                // A plain word is its own word: keyword lists hold hundreds of them.
                if (!alt.empty() && std::all_of(alt.begin(), alt.end(), is_plain_literal)) {
                    std::string& word = out.emplace_back(alt);
                    if (case_insensitive) {
                        for (char& c : word)
                            c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
                    }
                    continue;
                }
                auto words = contained_words(alt, case_insensitive, depth + 1);
                if (!words)
                    return std::nullopt;
                out.insert(out.end(), words->begin(), words->end());
            }
            return out;
        }
        std::optional<std::vector<std::string>> best;
        auto consider = [&](std::vector<std::string> words) {
            if (!words.empty() && shortest(words) > 0 && (!best || shortest(words) > shortest(*best)))
                best = std::move(words);
        };
        std::string run;
        auto end_run = [&] {
            if (!run.empty())
                consider({ run });
            run.clear();
        };
        size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            size_t end;
            std::optional<char> literal;
            std::optional<std::string_view> body;
            if (c == '\\') {
                end = escape_end(s, i);
                if (end == i + 2 && is_escaped_literal(s[i + 1]))
                    literal = s[i + 1];
            } else if (c == '[') {
                end = skip_class(s, i);
                if (end == npos)
                    return best;
            } else if (c == '(') {
                const size_t close = group_end(s, i);
                if (close == npos)
                    return best;
                end = close + 1;
                const size_t zero_width = zero_width_end(s, i);
                if (s.substr(i, 3) == "(?=") {
                    body = s.substr(i + 3, close - i - 3);
                } else if (zero_width == i) {
                    const size_t start = group_body(s, i);
                    if (start != npos)
                        body = s.substr(start, close - start);
                } else if (s.substr(i, 2) == "(?" && zero_width == end && s[i + 2] != '=' && s[i + 2] != '!'
                    && s[i + 2] != '<') {
                    i = end; // an option switch: the run goes on
                    continue;
                }
            } else if (is_plain_literal(c)) {
                literal = c;
                end = i + 1;
            } else {
                end = i + 1;
            }
            unsigned min = 1;
            const size_t after = quantifier_end(s, end, min);
            if (literal && min > 0) {
                run += case_insensitive ? char(std::tolower(static_cast<unsigned char>(*literal))) : *literal;
                if (after != end)
                    end_run(); // a repeated character: what follows is not adjacent to the run
            } else {
                end_run();
                if (body && min > 0) {
                    if (auto words = contained_words(*body, case_insensitive, depth + 1))
                        consider(std::move(*words));
                }
            }
            i = after;
        }
        end_run();
        return best;
    }

    // Whether the leading zero-width items of the pattern (one alternative at the top) hold a \b, or
    // a negative lookbehind of one class with \w in it (`(?<!\w)`, `(?<![.\w$])`): before a match
    // that begins with a word character, then, stands no word character.
    bool opens_at_word_start(std::string_view s)
    {
        auto top = alternatives(s, 0, s.size());
        if (!top || top->size() != 1)
            return false;
        for (size_t i = 0;;) {
            const size_t next = zero_width_end(s, i);
            if (next == npos || next == i)
                return false;
            const std::string_view item = s.substr(i, next - i);
            if (item == "\\b" || item == "(?<!\\w)")
                return true;
            if (item.substr(0, 5) == "(?<![" && item.size() >= 7 && item.substr(item.size() - 2) == "])") {
                // One plain class (not negated, no nesting or intersection) that holds \w.
                const std::string_view body = item.substr(5, item.size() - 7);
                bool word = false, plain = !body.empty() && body[0] != '^';
                for (size_t k = 0; plain && k < body.size(); ++k) {
                    if (body[k] == '\\') {
                        word = word || (k + 1 < body.size() && body[k + 1] == 'w');
                        ++k;
                    } else if (body[k] == '[' || body[k] == ']' || body[k] == '&') {
                        plain = false;
                    }
                }
                if (plain && word)
                    return true;
            }
            i = next;
        }
    }

    // Whether every top-level alternative of `s` (after option switches) opens with ^ or \A.
    bool opens_at_line_start(std::string_view s)
    {
        auto top = alternatives(s, 0, s.size());
        if (!top)
            return false;
        for (std::string_view alt : *top) {
            size_t i = 0;
            while (i < alt.size() && alt.substr(i, 2) == "(?" && alt.substr(i, 3) != "(?="
                && alt.substr(i, 3) != "(?!" && alt.substr(i, 3) != "(?<") {
                const size_t next = zero_width_end(alt, i);
                if (next == npos || next == i)
                    return false;
                i = next; // an option switch such as (?i)
            }
            size_t after;
            if (alt.substr(i, 1) == "^")
                after = i + 1;
            else if (alt.substr(i, 2) == "\\A")
                after = i + 2;
            else
                return false;
            if (after < alt.size() && std::string_view("*+?{").find(alt[after]) != npos)
                return false; // a quantified anchor may match nothing
        }
        return true;
    }

    // Words shorter than this are found in most texts, and looking for more than this many costs
    // more than it saves: not worth it.
    constexpr size_t kMinContainedWord = 3;
    constexpr size_t kMaxContainedWords = 8;

} // namespace

std::vector<std::string> words_every_match_contains(std::string_view pattern, bool& case_insensitive)
{
    bool extended = false;
    case_insensitive = false;
    inline_options(pattern, case_insensitive, extended);
    if (extended)
        return {};
    auto words = contained_words(pattern, case_insensitive, 0);
    return words ? std::move(*words) : std::vector<std::string>();
}

std::optional<LiteralPrefilter> LiteralPrefilter::from_pattern(std::string_view pattern)
{
    bool case_insensitive = false;
    return from_pattern(pattern, words_every_match_contains(pattern, case_insensitive));
}

std::optional<LiteralPrefilter> LiteralPrefilter::from_pattern(
    std::string_view pattern, const std::vector<std::string>& contained, Build build)
{
    bool case_insensitive = false, extended = false;
    inline_options(pattern, case_insensitive, extended);
    if (extended || pattern.find("\\G") != npos || pattern.find("\\K") != npos)
        return std::nullopt; // \K moves the start of a match
    LiteralPrefilter filter;
    filter.m_case_insensitive = case_insensitive;
    size_t open = 0;
    while (open < pattern.size() && pattern[open] == '(' && zero_width_end(pattern, open) != open
        && pattern.substr(open, 3) != "(?=" && pattern.substr(open, 3) != "(?!"
        && pattern.substr(open, 3) != "(?<")
        open = zero_width_end(pattern, open); // option switches such as (?i)
    const std::string_view opening = pattern.substr(std::min(open, pattern.size()));
    filter.m_opens_with_lookahead = opening.substr(0, 3) == "(?=";
    filter.m_line_start = opens_at_line_start(pattern);
    if (auto first = first_bytes(pattern, case_insensitive, 0)) {
        unsigned letters = 0;
        for (unsigned c = 'A'; c <= 'z'; ++c)
            letters += std::isalpha(c) && first->test(c);
        // Kept where Oniguruma has no start shortcut of its own (a Unicode class such as \d or \w
        // among the first characters) and when it rules out most positions: no space, and at most
        // half the letters.
        if (first->test(0x80) && !first->test(' ') && letters <= 26) {
            filter.m_first_bytes = *first;
            filter.m_rare_unicode_start = letters == 0;
        }
    }
    if (!contained.empty() && shortest(contained) >= kMinContainedWord
        && contained.size() <= kMaxContainedWords)
        filter.m_required = contained;
    if (build == Build::WhenUsedAtOnce && !filter.used_at_once())
        return std::nullopt;
    if (auto words = prefixes(pattern, case_insensitive, 0)) {
        filter.m_forward.emplace(case_insensitive, false);
        for (const std::string& w : *words)
            filter.m_forward->add(w);
        const bool word_first = std::all_of(words->begin(), words->end(),
            [](const std::string& w) { return is_ascii_word(static_cast<unsigned char>(w[0])); });
        filter.m_word_start = word_first && opens_at_word_start(pattern);
    }
    if (auto words = lookbehind_words(pattern, case_insensitive)) {
        filter.m_behind.emplace(case_insensitive, true);
        for (const std::string& w : *words)
            filter.m_behind->add(w);
    }
    if (!filter.positional() && filter.m_required.empty())
        return std::nullopt;
    return filter;
}

long LiteralPrefilter::last_start(const unsigned char* begin, const unsigned char* end) const
{
    const long by_words = last_start_by_words(begin, end);
    if (!m_line_start || by_words <= 0)
        return by_words;
    // The last line start: after the last newline that is not the text's last character.
    for (const unsigned char* p = begin + by_words; p > begin; --p) {
        if (p[-1] == '\n' && p != end)
            return long(p - begin);
    }
    return 0;
}

long LiteralPrefilter::last_start_by_words(const unsigned char* begin, const unsigned char* end) const
{
    const auto length = long(end - begin);
    if (m_required.empty())
        return length;
    const std::string_view text(reinterpret_cast<const char*>(begin), size_t(length));
    long last = -1;
    if (!m_case_insensitive) {
        for (const std::string& w : m_required) {
            const size_t at = text.rfind(w);
            if (at != npos)
                last = std::max(last, long(at));
        }
        return last;
    }
    for (unsigned char c : text) {
        if (c >= 0x80)
            return length; // may fold to a letter
    }
    for (size_t i = text.size(); i-- > 0;) {
        const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
        for (const std::string& w : m_required) {
            if (w[0] != c || w.size() > text.size() - i)
                continue;
            size_t k = 1;
            while (k < w.size()
                && std::tolower(static_cast<unsigned char>(text[i + k])) == static_cast<unsigned char>(w[k]))
                ++k;
            if (k == w.size())
                return long(i);
        }
    }
    return -1;
}

LiteralPrefilter::WordTree::WordTree(bool case_insensitive, bool backwards)
    : m_case_insensitive(case_insensitive)
    , m_backwards(backwards)
{
    m_nodes.emplace_back();
}

uint32_t LiteralPrefilter::WordTree::child(uint32_t node, unsigned char byte) const
{
    if (node == 0)
        return byte < 0x80 ? m_root[byte] : 0;
    uint32_t c = m_nodes[node].first_child;
    while (c && m_nodes[c].byte != byte)
        c = m_nodes[c].next_sibling;
    return c;
}

void LiteralPrefilter::WordTree::add(std::string_view word)
{
    uint32_t node = 0;
    for (size_t k = 0; k < word.size() && !m_nodes[node].terminal; ++k) {
        const auto byte = static_cast<unsigned char>(m_backwards ? word[word.size() - 1 - k] : word[k]);
        uint32_t next = child(node, byte);
        if (!next) {
            next = uint32_t(m_nodes.size());
            m_nodes.push_back({ 0, node ? m_nodes[node].first_child : 0, byte, false });
            if (node) {
                m_nodes[node].first_child = next;
            } else {
                m_root[byte] = next;
                if (m_case_insensitive && std::islower(byte))
                    m_root[size_t(std::toupper(byte))] = next;
            }
        }
        node = next;
    }
    // A shorter word already lets every longer one through.
    m_nodes[node].terminal = true;
}

bool LiteralPrefilter::WordTree::starts_at(const unsigned char* at, const unsigned char* end) const
{
    if (at < end && *at >= 0x80)
        return m_case_insensitive && (*at & 0xC0) != 0x80;
    uint32_t node = 0;
    for (const unsigned char* s = at;; ++s) {
        if (m_nodes[node].terminal)
            return true;
        if (s == end)
            return false;
        unsigned char c = *s;
        if (c >= 0x80)
            return m_case_insensitive;
        if (m_case_insensitive && node != 0 && c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        node = child(node, c);
        if (!node)
            return false;
    }
}

bool LiteralPrefilter::WordTree::ends_at(const unsigned char* begin, const unsigned char* at) const
{
    uint32_t node = 0;
    for (const unsigned char* s = at;; --s) {
        if (m_nodes[node].terminal)
            return true;
        if (s == begin)
            return false;
        unsigned char c = s[-1];
        if (c >= 0x80)
            return m_case_insensitive;
        if (m_case_insensitive && node != 0 && c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        node = child(node, c);
        if (!node)
            return false;
    }
}

} // namespace generator::textmate
