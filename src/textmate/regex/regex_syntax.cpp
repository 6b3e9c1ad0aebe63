#include "textmate/regex/regex_syntax.h"

#include <array>
#include <cctype>

namespace generator::textmate::syntax {

namespace {
    // Characters that stand for themselves outside a class (extended mode is never read here), as
    // a table: the pattern analyses ask for every character of every pattern.
    constexpr std::array<bool, 128> kPlainLiterals = [] {
        std::array<bool, 128> table {};
        for (int c = '0'; c <= '9'; ++c)
            table[c] = true;
        for (int c = 'a'; c <= 'z'; ++c)
            table[c] = table[c - 'a' + 'A'] = true;
        for (char c : std::string_view("_-:/<>=!@%&,;~'\"` #"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
} // namespace

bool is_plain_literal(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && kPlainLiterals[u];
}

// `\c` that stands for the character c itself (after a backslash, letters and digits are
// classes, anchors or references; \< and \> are word boundaries in some syntaxes).
bool is_escaped_literal(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && std::ispunct(u) && c != '<' && c != '>';
}

bool is_flag(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '-'; }

// Whether an inline option turns on case-insensitive matching anywhere (then the whole pattern
// is treated as such, which only lets more positions through), and whether one turns on
// extended mode.
void inline_options(std::string_view p, bool& case_insensitive, bool& extended)
{
    // Every regex is read for its options several times, so this jumps from one "(?" to the next;
    // one is escaped when an odd run of backslashes stands before it.
    for (size_t i = p.find("(?"); i != npos; i = p.find("(?", i + 1)) {
        size_t backslashes = 0;
        while (backslashes < i && p[i - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            continue;
        bool on = true;
        for (size_t j = i + 2; j < p.size() && is_flag(p[j]); ++j) {
            if (p[j] == '-')
                on = false;
            else if (on && p[j] == 'i')
                case_insensitive = true;
            else if (on && p[j] == 'x')
                extended = true;
        }
    }
}

namespace {
    // The scans themselves: each reads p forward from i, and nothing before it.
    size_t scan_class(std::string_view p, size_t i);
    size_t scan_group(std::string_view p, size_t i);

    constexpr uint32_t kUnknown = UINT32_MAX;
    constexpr uint32_t kNone = UINT32_MAX - 1;

    thread_local const PatternIndex* t_current_index = nullptr;
} // namespace

PatternIndex::PatternIndex(std::string_view pattern)
    : m_pattern(pattern)
{
    if (pattern.size() < kWorthFrom || pattern.size() >= kNone)
        return;
    m_end.assign(pattern.size(), kUnknown);
    m_outer = t_current_index;
    m_in_scope = true;
    t_current_index = this;
    // One pass as scan_group reads: every group open at an unclosed class or comment stays open.
    std::vector<uint32_t> open;
    const size_t n = m_end.size();
    // The characters the pass acts on; it skips runs of others.
    static constexpr auto special = [] {
        std::array<bool, 256> table {};
        for (unsigned char c : std::string_view("\\[()"))
            table[c] = true;
        return table;
    }();
    size_t i = 0;
    while (i < n) {
        while (i < n && !special[static_cast<unsigned char>(pattern[i])])
            ++i;
        if (i == n)
            break;
        const char c = pattern[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            const size_t end = scan_class(pattern, i);
            m_end[i] = end == npos ? kNone : uint32_t(end);
            if (end == npos)
                break;
            i = end;
        } else if (c == '(' && pattern.substr(i, 3) == "(?#") {
            const size_t close = pattern.find(')', i);
            if (close == npos)
                break;
            i = close + 1;
        } else if (c == '(') {
            open.push_back(uint32_t(i));
            ++i;
        } else { // ')'
            if (!open.empty()) {
                m_end[open.back()] = uint32_t(i);
                open.pop_back();
            }
            ++i;
        }
    }
    for (uint32_t at : open)
        m_end[at] = kNone;
}

PatternIndex::~PatternIndex()
{
    if (m_in_scope)
        t_current_index = m_outer;
}

const PatternIndex* PatternIndex::current() { return t_current_index; }

bool PatternIndex::lookup(std::string_view p, size_t i, uint32_t& found) const
{
    if (p.data() < m_pattern.data() || p.data() + p.size() > m_pattern.data() + m_end.size() || i >= p.size())
        return false;
    found = m_end[size_t(p.data() - m_pattern.data()) + i];
    return found != kUnknown;
}

bool PatternIndex::group_end(std::string_view p, size_t i, size_t& end) const
{
    uint32_t found;
    if (!lookup(p, i, found) || p[i] != '(')
        return false;
    const size_t offset = size_t(p.data() - m_pattern.data());
    end = found != kNone && found < offset + p.size() ? found - offset : npos;
    return true;
}

bool PatternIndex::class_end(std::string_view p, size_t i, size_t& end) const
{
    uint32_t found;
    if (!lookup(p, i, found) || p[i] != '[')
        return false;
    const size_t offset = size_t(p.data() - m_pattern.data());
    end = found != kNone && found <= offset + p.size() ? found - offset : npos;
    return true;
}

size_t skip_class(std::string_view p, size_t i)
{
    size_t end;
    if (const PatternIndex* index = t_current_index; index && index->class_end(p, i, end))
        return end;
    return scan_class(p, i);
}

size_t group_end(std::string_view p, size_t i)
{
    size_t end;
    if (const PatternIndex* index = t_current_index; index && index->group_end(p, i, end))
        return end;
    return scan_group(p, i);
}

namespace {

    // Index just past the character class that starts at p[i] == '[', or npos.
    size_t scan_class(std::string_view p, size_t i)
    {
        size_t depth = 0;
        while (i < p.size()) {
            const char c = p[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[') {
                ++depth;
                ++i;
                if (i < p.size() && p[i] == '^')
                    ++i;
                if (i < p.size() && p[i] == ']')
                    ++i; // a leading ] is a literal
                continue;
            }
            ++i;
            if (c == ']' && --depth == 0)
                return i;
        }
        return npos;
    }

    // Index of the ) that closes the group opened at p[i] == '(', or npos.
    size_t scan_group(std::string_view p, size_t i)
    {
        size_t depth = 0;
        while (i < p.size()) {
            const char c = p[i];
            if (c == '\\') {
                i += 2;
            } else if (c == '[') {
                i = skip_class(p, i);
                if (i == npos)
                    return npos;
            } else if (c == '(' && p.substr(i, 3) == "(?#") {
                const size_t close = p.find(')', i);
                if (close == npos)
                    return npos;
                i = close + 1;
            } else if (c == '(') {
                ++depth;
                ++i;
            } else if (c == ')') {
                if (--depth == 0)
                    return i;
                ++i;
            } else {
                ++i;
            }
        }
        return npos;
    }

} // namespace

// The top-level alternatives of p[begin, end), or nothing when the range is not balanced.
std::optional<std::vector<std::string_view>> alternatives(std::string_view p, size_t begin, size_t end)
{
    std::vector<std::string_view> out;
    size_t start = begin;
    size_t i = begin;
    while (i < end) {
        const char c = p[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            i = skip_class(p, i);
        } else if (c == '(') {
            i = group_end(p, i);
            if (i != npos)
                ++i;
        } else if (c == '|') {
            out.push_back(p.substr(start, i - start));
            start = ++i;
        } else {
            ++i;
        }
        if (i == npos || i > end)
            return std::nullopt;
    }
    out.push_back(p.substr(start, end - start));
    return out;
}

// Index past the zero-width items at the start of `s`: lookarounds, \b, \B, \A, ^ and option
// switches such as (?i).
size_t zero_width_end(std::string_view s, size_t i)
{
    if (i >= s.size())
        return i;
    if (s[i] == '^')
        return i + 1;
    if (s.substr(i, 2) == "\\b" || s.substr(i, 2) == "\\B" || s.substr(i, 2) == "\\A")
        return i + 2;
    if (s.substr(i, 3) == "(?=" || s.substr(i, 3) == "(?!" || s.substr(i, 4) == "(?<="
        || s.substr(i, 4) == "(?<!") {
        const size_t close = group_end(s, i);
        return close == npos ? npos : close + 1;
    }
    if (s.substr(i, 2) == "(?") {
        size_t j = i + 2;
        while (j < s.size() && is_flag(s[j]))
            ++j;
        if (j > i + 2 && j < s.size() && s[j] == ')')
            return j + 1;
    }
    return i;
}

size_t skip_zero_width(std::string_view s, size_t from)
{
    size_t i = from;
    while (true) {
        const size_t next = zero_width_end(s, i);
        if (next == npos || next == i)
            return next;
        i = next;
    }
}

// Where the body of the group opened at s[i] == '(' starts, for groups that match their body
// once in sequence: plain, non-capturing, named, atomic, or with options. npos for the others
// (lookarounds, absent groups, conditionals, comments, subexpression calls).
size_t group_body(std::string_view s, size_t i)
{
    if (s.substr(i, 2) != "(?")
        return i + 1;
    const char kind = i + 2 < s.size() ? s[i + 2] : '\0';
    if (kind == ':' || kind == '>')
        return i + 3;
    if (kind == '<' || kind == '\'') {
        if (s.substr(i, 4) == "(?<=" || s.substr(i, 4) == "(?<!")
            return npos;
        const size_t close = s.find(kind == '<' ? '>' : '\'', i + 3);
        return close == npos ? npos : close + 1;
    }
    size_t j = i + 2;
    while (j < s.size() && is_flag(s[j]))
        ++j;
    return j > i + 2 && j < s.size() && s[j] == ':' ? j + 1 : npos;
}

// Bounds the strings a prefix expands to through classes such as [xy].
constexpr size_t kMaxExpansions = 64;

// The characters of a simple class at s[i] == '[' (literal characters and ASCII ranges, no
// negation, nesting or shorthands), with `next` set past it; empty when it is not that simple.
static std::string class_members(std::string_view s, size_t i, size_t& next)
{
    std::string members;
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '^' || s[j] == ']'))
        return {};
    while (j < s.size() && s[j] != ']') {
        char c = s[j];
        if (c == '\\') {
            if (j + 1 >= s.size() || !is_escaped_literal(s[j + 1]))
                return {};
            c = s[++j];
        } else if (c == '[' || c == '&' || c == '^'
            || !(is_plain_literal(c) || std::ispunct(static_cast<unsigned char>(c)))) {
            return {};
        }
        if (j + 2 < s.size() && s[j + 1] == '-' && s[j + 2] != ']') {
            const char last = s[j + 2];
            if (!std::isalnum(static_cast<unsigned char>(last)) || last < c || last - c > 26)
                return {};
            for (char m = c; m <= last; ++m)
                members += m;
            j += 3;
            continue;
        }
        members += c;
        ++j;
    }
    if (j >= s.size())
        return {};
    next = j + 1;
    return members;
}

// The literal strings one of which every match of `s` begins with (stopping before a character
// that a quantifier may drop, and expanding simple classes), lowercased when case-insensitive;
// empty strings when there is no such literal.
std::vector<std::string> literal_prefixes(std::string_view s, bool case_insensitive, size_t* consumed)
{
    std::vector<std::string> out(1);
    size_t i = 0;
    while (i < s.size()) {
        std::string chars;
        size_t next = s.size();
        if (s[i] == '\\') {
            if (i + 1 >= s.size() || !is_escaped_literal(s[i + 1]))
                break;
            chars = s[i + 1];
            next = i + 2;
        } else if (s[i] == '[') {
            chars = class_members(s, i, next);
            if (chars.empty() || chars.size() * out.size() > kMaxExpansions)
                break;
        } else if (is_plain_literal(s[i])) {
            chars = s[i];
            next = i + 1;
        } else {
            break;
        }
        // A quantified character ends the prefix; it still begins it when it cannot be left out
        // (`+`, `{n}` or `{n,m}` with n > 0).
        bool last = false;
        if (next < s.size() && (s[next] == '?' || s[next] == '*' || s[next] == '{' || s[next] == '+')) {
            const bool repeated = s[next] == '+'
                || (s[next] == '{' && next + 1 < s.size() && s[next + 1] >= '1' && s[next + 1] <= '9');
            if (!repeated)
                break;
            last = true;
        }
        if (out.size() == 1 && chars.size() == 1) {
            // One prefix grown by one character, as in most keywords: in place.
            out[0] += case_insensitive ? static_cast<char>(std::tolower(static_cast<unsigned char>(chars[0])))
                                       : chars[0];
            if (last)
                break;
            i = next;
            continue;
        }
        std::vector<std::string> grown;
        for (const std::string& prefix : out) {
            for (char c : chars) {
                if (case_insensitive)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                grown.push_back(prefix + c);
            }
        }
        out = std::move(grown);
        if (last)
            break; // `consumed` stays before the quantified character
        i = next;
    }
    if (consumed)
        *consumed = i;
    return out;
}

} // namespace generator::textmate::syntax
