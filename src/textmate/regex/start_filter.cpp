#include "textmate/regex/start_filter.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <iterator>
#include <map>
#include <string>

#include "textmate/regex/regex_syntax.h"
#include "util/hex_digit.h"

namespace generator::textmate {

namespace {

    constexpr int kSymbols = 129; // the ASCII characters, and one for every other character
    constexpr int kOtherCharacter = 128;
    using Symbols = std::bitset<kSymbols>;

    // Bounds on the automata: past them a pattern is left to Oniguruma alone.
    constexpr size_t kMaxNfaStates = 60000;
    constexpr size_t kMaxDfaStates = 2000;
    // Automaton states visited while building deterministic ones, over the filter's life: a
    // pattern whose automaton keeps growing costs more to build than it saves.
    constexpr size_t kMaxBuildWork = size_t(1) << 21;
    // Counted repetitions up to these bounds are spelled out; larger ones loosen to x* or x x*.
    constexpr int kMaxSpelledMin = 3;
    constexpr int kMaxSpelledOptional = 3;
    // Characters that alone may match, above which a pattern gets no filter.
    constexpr int kMaxOneCharacterMatches = 32;

    // The loosened pattern as a tree.
    struct Node {
        // LineEnd: `$`, zero-width; at the pattern's end it reads the line's terminator (see scan).
        enum class Kind : uint8_t { Empty, Chars, Seq, Alt, Repeat, Anything, Lookahead, LineEnd };
        Kind kind = Kind::Empty;
        Symbols chars;
        bool names_other = false; // Chars: names a non-ASCII character itself (not through \w and such)
        std::vector<int> kids;
        int min = 0, max = -1; // Repeat; max -1: unbounded
    };

    bool is_zero_width(const Node& n)
    {
        return n.kind == Node::Kind::Empty || n.kind == Node::Kind::Lookahead
            || n.kind == Node::Kind::LineEnd;
    }

    // Zero-width items that tell what follows a match when they end the pattern.
    bool looks_ahead(const Node& n)
    {
        return n.kind == Node::Kind::Lookahead || n.kind == Node::Kind::LineEnd;
    }

    Symbols ascii_range(int lo, int hi)
    {
        Symbols s;
        for (int c = lo; c <= hi; ++c)
            s.set(size_t(c));
        return s;
    }

    Symbols word_chars()
    {
        return ascii_range('a', 'z') | ascii_range('A', 'Z') | ascii_range('0', '9') | ascii_range('_', '_');
    }
    Symbols space_chars() { return ascii_range('\t', '\r') | ascii_range(' ', ' '); }
    Symbols hex_chars() { return ascii_range('0', '9') | ascii_range('a', 'f') | ascii_range('A', 'F'); }
    Symbols other_char()
    {
        Symbols s;
        s.set(kOtherCharacter);
        return s;
    }
    // The complement within ASCII, and any other character (which a negated set may match).
    Symbols negated(const Symbols& s)
    {
        Symbols all_ascii = ascii_range(0, 127);
        return (all_ascii & ~s) | other_char();
    }

    // Reads Oniguruma syntax (as the grammars use it) into the loosened tree; any construct it does
    // not know makes it fail, so that nothing is ruled out on a guess.
    class Parser {
    public:
        explicit Parser(std::string_view p)
            : m_p(p)
        {
        }

        bool parse(int& root)
        {
            root = alternation();
            return !m_failed && m_i == m_p.size();
        }

        std::vector<Node> nodes;

    private:
        int add(Node n)
        {
            nodes.push_back(std::move(n));
            return int(nodes.size()) - 1;
        }
        int empty() { return add({}); }
        int anything()
        {
            Node n;
            n.kind = Node::Kind::Anything;
            return add(std::move(n));
        }
        int chars(Symbols s, bool names_other = false)
        {
            Node n;
            n.kind = Node::Kind::Chars;
            n.chars = s;
            n.names_other = names_other;
            return add(std::move(n));
        }
        int fail()
        {
            m_failed = true;
            return empty();
        }
        bool at_end() const { return m_i >= m_p.size(); }
        char peek(size_t ahead = 0) const { return m_i + ahead < m_p.size() ? m_p[m_i + ahead] : '\0'; }

        int alternation()
        {
            Node alt;
            alt.kind = Node::Kind::Alt;
            alt.kids.push_back(sequence());
            while (!m_failed && peek() == '|' && !at_end()) {
                ++m_i;
                alt.kids.push_back(sequence());
            }
            if (alt.kids.size() == 1)
                return alt.kids.front();
            return add(std::move(alt));
        }

        int sequence()
        {
            Node seq;
            seq.kind = Node::Kind::Seq;
            while (!m_failed && !at_end() && peek() != '|' && peek() != ')') {
                int item = atom();
                if (m_failed)
                    break;
                item = quantified(item);
                seq.kids.push_back(item);
            }
            if (seq.kids.size() == 1)
                return seq.kids.front();
            return add(std::move(seq));
        }

        // Any quantifiers after `item`. Stacked ones (lazy, possessive, or a quantifier of a
        // quantified item) never match less than the plain repetition of a repetition.
        int quantified(int item)
        {
            while (!m_failed && !at_end()) {
                int min = 0, max = -1;
                const char c = peek();
                if (c == '*') {
                    ++m_i;
                } else if (c == '+') {
                    ++m_i;
                    min = 1;
                } else if (c == '?') {
                    ++m_i;
                    max = 1;
                } else if (c == '{') {
                    if (!interval(min, max))
                        return item; // a literal brace, read as the next atom
                } else {
                    return item;
                }
                if (is_zero_width(nodes[size_t(item)])) {
                    item = empty(); // repeating a zero-width item is zero-width
                    continue;
                }
                Node r;
                r.kind = Node::Kind::Repeat;
                r.min = min;
                r.max = max;
                r.kids.push_back(item);
                item = add(std::move(r));
            }
            return item;
        }

        // {n}, {n,}, {,m}, {n,m} at m_p[m_i]; false (nothing consumed) when the brace is literal.
        bool interval(int& min, int& max)
        {
            size_t j = m_i + 1;
            auto number = [&](int& out) {
                size_t start = j;
                long v = 0;
                while (j < m_p.size() && m_p[j] >= '0' && m_p[j] <= '9' && v < 100000)
                    v = v * 10 + (m_p[j++] - '0');
                out = int(v);
                return j > start;
            };
            int lo = 0, hi = -1;
            const bool has_lo = number(lo);
            if (j < m_p.size() && m_p[j] == ',') {
                ++j;
                const bool has_hi = number(hi);
                if (!has_lo && !has_hi) {
                    m_failed = true; // {,}: not worth knowing how Oniguruma reads it
                    return true;
                }
                if (!has_hi)
                    hi = -1;
                if (!has_lo)
                    lo = 0;
            } else {
                if (!has_lo)
                    return false;
                hi = lo;
            }
            if (j >= m_p.size() || m_p[j] != '}')
                return false;
            if (hi >= 0 && lo > hi) {
                m_failed = true; // Oniguruma reads these its own way
                return true;
            }
            m_i = j + 1;
            min = lo;
            max = hi;
            return true;
        }

        // One UTF-8 character of the pattern at m_i, as a symbol.
        int character()
        {
            const auto c = static_cast<unsigned char>(m_p[m_i]);
            ++m_i;
            if (c < 0x80)
                return c;
            while (!at_end() && (static_cast<unsigned char>(m_p[m_i]) & 0xC0) == 0x80)
                ++m_i;
            return kOtherCharacter;
        }

        int atom()
        {
            const char c = peek();
            if (c == '(')
                return group();
            if (c == '[') {
                Symbols s;
                m_named_other = false;
                if (!char_class(s))
                    return fail();
                return chars(s, m_named_other);
            }
            if (c == '\\')
                return escape();
            if (c == '.') {
                ++m_i;
                return chars(ascii_range(0, 127) | other_char());
            }
            if (c == '^') {
                ++m_i;
                return empty();
            }
            if (c == '$') {
                ++m_i;
                Node n;
                n.kind = Node::Kind::LineEnd;
                return add(std::move(n));
            }
            if (c == '*' || c == '+' || c == '?')
                return fail(); // nothing to repeat: Oniguruma rejects it
            Symbols s;
            const int symbol = character();
            s.set(size_t(symbol));
            return chars(s, symbol == kOtherCharacter);
        }

        // An escape outside a class.
        int escape()
        {
            ++m_i;
            if (at_end())
                return fail();
            const char c = m_p[m_i];
            switch (c) {
            case 'b':
            case 'B':
            case 'A':
            case 'z':
            case 'Z':
            case 'G':
            case 'y':
            case 'Y':
                ++m_i;
                return empty();
            case 'X':
            case 'R':
                ++m_i;
                return anything();
            case 'N':
            case 'O':
                ++m_i;
                return chars(ascii_range(0, 127) | other_char());
            case 'k':
            case 'g': {
                // A call of a named group closed before it matches what the group matches; any other
                // call (recursive, by number) or back-reference matches some text, whatever it is.
                ++m_i;
                const char open = peek();
                if (open != '<' && open != '\'')
                    return fail();
                const size_t close = m_p.find(open == '<' ? '>' : '\'', m_i + 1);
                if (close == std::string_view::npos)
                    return fail();
                const std::string_view name = m_p.substr(m_i + 1, close - m_i - 1);
                m_i = close + 1;
                if (c == 'g') {
                    auto it = m_groups.find(name);
                    if (it != m_groups.end() && it->second >= 0)
                        return it->second;
                }
                return anything();
            }
            default:
                break;
            }
            if (c >= '1' && c <= '9') {
                // A back-reference (or an octal escape: one character, which some text includes).
                while (!at_end() && m_p[m_i] >= '0' && m_p[m_i] <= '9')
                    ++m_i;
                return anything();
            }
            Symbols s;
            m_named_other = false;
            if (!class_escape(s))
                return fail();
            return chars(s, m_named_other);
        }

        // An escape that stands for a set of characters (in or outside a class), at m_p[m_i] just
        // past the backslash.
        bool class_escape(Symbols& s)
        {
            const char c = m_p[m_i];
            auto single = [&](int symbol) {
                s.set(size_t(symbol));
                m_named_other = m_named_other || symbol == kOtherCharacter;
                return true;
            };
            ++m_i;
            switch (c) {
            case 'w':
                s = word_chars() | other_char();
                return true;
            case 'W':
                s = negated(word_chars());
                return true;
            case 'd':
                s = ascii_range('0', '9') | other_char();
                return true;
            case 'D':
                s = negated(ascii_range('0', '9'));
                return true;
            case 's':
                s = space_chars() | other_char();
                return true;
            case 'S':
                s = negated(space_chars());
                return true;
            case 'h':
                s = hex_chars();
                return true;
            case 'H':
                s = negated(hex_chars());
                return true;
            case 'p':
            case 'P': {
                // A Unicode property: any character, as far as this filter knows.
                if (peek() != '{')
                    return false;
                const size_t close = m_p.find('}', m_i);
                if (close == std::string_view::npos)
                    return false;
                m_i = close + 1;
                s = ascii_range(0, 127) | other_char();
                return true;
            }
            case 't':
                return single('\t');
            case 'n':
                return single('\n');
            case 'r':
                return single('\r');
            case 'f':
                return single('\f');
            case 'v':
                return single('\v');
            case 'a':
                return single('\a');
            case 'e':
                return single(0x1B);
            case '0': {
                int v = 0;
                for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k)
                    v = v * 8 + (m_p[m_i++] - '0');
                return single(v);
            }
            case 'x': {
                long v = 0;
                if (peek() == '{') {
                    const size_t close = m_p.find('}', m_i);
                    if (close == std::string_view::npos || close == m_i + 1)
                        return false;
                    for (size_t k = m_i + 1; k < close; ++k) {
                        const int d = hex_digit(m_p[k]);
                        if (d < 0 || v > 0x10FFFF)
                            return false;
                        v = v * 16 + d;
                    }
                    m_i = close + 1;
                    return single(v < 0x80 ? int(v) : kOtherCharacter);
                }
                int digits = 0;
                while (digits < 2 && hex_digit(peek()) >= 0) {
                    v = v * 16 + hex_digit(m_p[m_i++]);
                    ++digits;
                }
                if (digits == 0 || v >= 0x80)
                    return false; // a raw byte
                return single(int(v));
            }
            case 'u': {
                long v = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = hex_digit(peek());
                    if (d < 0)
                        return false;
                    v = v * 16 + d;
                    ++m_i;
                }
                return single(v < 0x80 ? int(v) : kOtherCharacter);
            }
            default:
                break;
            }
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                --m_i;
                return single(character());
            }
            if (std::isalnum(u))
                return false; // an escape this filter does not know
            return single(u);
        }

        // [...] at m_p[m_i]; false for what the filter does not model (intersections among them).
        bool char_class(Symbols& out)
        {
            ++m_i;
            bool negate = false;
            if (peek() == '^') {
                negate = true;
                ++m_i;
            }
            Symbols s;
            // A ] first stands for itself (Oniguruma reads `[])]` as ] or ), when a ] follows).
            bool first = true;
            while (true) {
                if (at_end())
                    return false;
                const char c = m_p[m_i];
                if (c == ']' && !first) {
                    ++m_i;
                    break;
                }
                first = false;
                if (c == '&' && peek(1) == '&')
                    return false;
                if (c == '[') {
                    if (peek(1) == ':') {
                        if (!posix_bracket(s))
                            return false;
                        continue;
                    }
                    Symbols inner;
                    if (!char_class(inner))
                        return false;
                    s |= inner;
                    continue;
                }
                int lo;
                if (!class_member(lo, s))
                    return false;
                if (lo < 0)
                    continue; // a set such as \w
                if (peek() == '-' && peek(1) != ']' && peek(1) != '\0') {
                    ++m_i;
                    int hi;
                    Symbols unused;
                    if (!class_member(hi, unused) || hi < 0)
                        return false;
                    if (lo == kOtherCharacter || hi == kOtherCharacter) {
                        if (lo != kOtherCharacter)
                            s |= ascii_range(lo, 127);
                        s.set(kOtherCharacter);
                    } else {
                        if (lo > hi)
                            return false;
                        s |= ascii_range(lo, hi);
                    }
                    continue;
                }
                s.set(size_t(lo));
            }
            out = negate ? negated(s) : s;
            return true;
        }

        // One member of a class: a character (its symbol in `symbol`) or a set (`symbol` -1, the set
        // added to `s`).
        bool class_member(int& symbol, Symbols& s)
        {
            if (at_end())
                return false;
            if (m_p[m_i] != '\\') {
                symbol = character();
                m_named_other = m_named_other || symbol == kOtherCharacter;
                return true;
            }
            ++m_i;
            if (at_end())
                return false;
            const char c = m_p[m_i];
            if (c >= '1' && c <= '9')
                return false; // octal in a class: not worth modelling
            Symbols escaped;
            const bool is_set = std::string_view("wWdDsShHpP").find(c) != std::string_view::npos;
            if (!class_escape(escaped))
                return false;
            if (is_set) {
                s |= escaped;
                symbol = -1;
                return true;
            }
            symbol = int(escaped._Find_first());
            return true;
        }

        // [:name:] or [:^name:] at m_p[m_i].
        bool posix_bracket(Symbols& s)
        {
            const size_t close = m_p.find(":]", m_i + 2);
            if (close == std::string_view::npos)
                return false;
            std::string_view name = m_p.substr(m_i + 2, close - m_i - 2);
            m_i = close + 2;
            bool negate = false;
            if (!name.empty() && name.front() == '^') {
                negate = true;
                name.remove_prefix(1);
            }
            static const std::map<std::string_view, Symbols> class_names = {
                { "alnum", ascii_range('a', 'z') | ascii_range('A', 'Z') | ascii_range('0', '9') },
                { "alpha", ascii_range('a', 'z') | ascii_range('A', 'Z') },
                { "ascii", ascii_range(0, 127) },
                { "blank", ascii_range('\t', '\t') | ascii_range(' ', ' ') },
                { "cntrl", ascii_range(0, 31) | ascii_range(127, 127) },
                { "digit", ascii_range('0', '9') },
                { "graph", ascii_range(33, 126) },
                { "lower", ascii_range('a', 'z') },
                { "print", ascii_range(32, 126) },
                { "punct",
                    ascii_range(33, 47) | ascii_range(58, 64) | ascii_range(91, 96) | ascii_range(123, 126) },
                { "space", space_chars() },
                { "upper", ascii_range('A', 'Z') },
                { "xdigit", hex_chars() },
                { "word", word_chars() },
            };
            auto it = class_names.find(name);
            if (it == class_names.end())
                return false;
            // Unicode semantics: other characters may belong to any of them (but ascii).
            Symbols members = it->second;
            if (name != "ascii")
                members.set(kOtherCharacter);
            s |= negate ? negated(it->second) : members;
            return true;
        }

        int group()
        {
            ++m_i; // (
            int body;
            if (peek() != '?') {
                body = alternation();
            } else {
                ++m_i;
                const char c = peek();
                if (c == ':' || c == '>') {
                    ++m_i;
                    body = alternation();
                } else if (c == '=') {
                    ++m_i;
                    Node look;
                    look.kind = Node::Kind::Lookahead;
                    look.kids.push_back(alternation());
                    body = add(std::move(look));
                } else if (c == '!') {
                    ++m_i;
                    alternation();
                    body = empty();
                } else if (c == '<' && (peek(1) == '=' || peek(1) == '!')) {
                    m_i += 2;
                    alternation();
                    body = empty();
                } else if (c == '<' || c == '\'' || (c == 'P' && peek(1) == '<')) {
                    // A named group.
                    const char close_char = c == '\'' ? '\'' : '>';
                    const size_t close = m_p.find(close_char, m_i + 1);
                    if (close == std::string_view::npos)
                        return fail();
                    const size_t name_at = m_i + (c == 'P' ? 2 : 1);
                    const std::string name(m_p.substr(name_at, close - name_at));
                    m_i = close + 1;
                    // Calls from inside the group recur, and a name given twice leaves it unclear
                    // which group a call means: either way -1, which calls read as anything.
                    const bool repeated = m_groups.count(name) != 0;
                    m_groups[name] = -1;
                    body = alternation();
                    if (!repeated)
                        m_groups[name] = body;
                } else if (c == '#') {
                    const size_t close = m_p.find(')', m_i);
                    if (close == std::string_view::npos)
                        return fail();
                    m_i = close;
                    body = empty();
                } else if (c == '~' || c == '(') {
                    // Absent operator, conditional: some text.
                    const size_t close = syntax::group_end(m_p, m_i - 2);
                    if (close == syntax::npos)
                        return fail();
                    m_i = close;
                    body = anything();
                } else {
                    // Options: (?i) and the like apply to the rest of the group, (?i:...) to its body.
                    // Case-insensitivity is applied to the whole pattern (see from_pattern), and
                    // extended mode is refused there.
                    while (!at_end() && (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '-')) {
                        if (std::string_view("imx-").find(peek()) == std::string_view::npos)
                            return fail();
                        ++m_i;
                    }
                    if (peek() == ')') {
                        ++m_i;
                        return empty();
                    }
                    if (peek() != ':')
                        return fail();
                    ++m_i;
                    body = alternation();
                }
            }
            if (m_failed || peek() != ')')
                return fail();
            ++m_i;
            return body;
        }

        std::string_view m_p;
        size_t m_i = 0;
        bool m_failed = false;
        bool m_named_other = false; // in the class or escape being read
        // Named groups by name: the node of the body once closed, -1 while open or when the name
        // is given more than once.
        std::map<std::string, int, std::less<>> m_groups;
    };

    // Builds the automaton of the reversed tree: reading a text backwards, it passes from a
    // fragment's start to its end over what the pattern part matches.
    class Builder {
    public:
        Builder(
            const std::vector<Node>& nodes, std::vector<StartFilter::State>& nfa, std::vector<Symbols>& sets)
            : m_nodes(nodes)
            , m_nfa(nfa)
            , m_sets(sets)
        {
        }

        struct Fragment {
            int start, end;
        };

        bool overgrown() const { return m_nfa.size() > kMaxNfaStates; }

        Fragment build(int index, bool at_end)
        {
            if (overgrown())
                return single();
            const Node& n = m_nodes[size_t(index)];
            switch (n.kind) {
            case Node::Kind::Empty:
                return single();
            case Node::Kind::Chars: {
                Fragment f { state(), state() };
                m_nfa[size_t(f.start)].set = set_of(n.chars);
                m_nfa[size_t(f.start)].out = f.end;
                return f;
            }
            case Node::Kind::Anything: {
                Fragment f { state(), state() };
                m_nfa[size_t(f.start)].set = set_of(ascii_range(0, 127) | other_char());
                m_nfa[size_t(f.start)].out = f.start;
                m_nfa[size_t(f.start)].empty.push_back(f.end);
                return f;
            }
            case Node::Kind::Lookahead:
                // At the end of the pattern what it looks at follows the match; elsewhere it may
                // overlap what follows, so it only loosens to nothing.
                return at_end ? build(n.kids.front(), true) : single();
            case Node::Kind::LineEnd: {
                // At the end of the pattern the match is followed by the line's terminator, which
                // scan supplies where the text lacks one; elsewhere it loosens to nothing.
                if (!at_end)
                    return single();
                Symbols newline;
                newline.set('\n');
                Fragment f { state(), state() };
                m_nfa[size_t(f.start)].set = set_of(newline);
                m_nfa[size_t(f.start)].out = f.end;
                return f;
            }
            case Node::Kind::Seq: {
                // Items followed by zero-width ones only are at the end; of several lookaheads there
                // only the first is read (they all look from the same place).
                size_t last_wide = 0;
                bool any_wide = false;
                for (size_t k = 0; k < n.kids.size(); ++k) {
                    if (!is_zero_width(m_nodes[size_t(n.kids[k])])) {
                        last_wide = k;
                        any_wide = true;
                    }
                }
                size_t trailing_look = n.kids.size();
                if (at_end) {
                    for (size_t k = any_wide ? last_wide + 1 : 0; k < n.kids.size(); ++k) {
                        if (looks_ahead(m_nodes[size_t(n.kids[k])])) {
                            trailing_look = k;
                            break;
                        }
                    }
                }
                Fragment whole = single();
                int tail = whole.start; // reading backwards: the last item first
                for (size_t k = n.kids.size(); k-- > 0;) {
                    const Node& kid = m_nodes[size_t(n.kids[k])];
                    Fragment f;
                    if (looks_ahead(kid))
                        f = k == trailing_look ? build(n.kids[k], true) : single();
                    else
                        f = build(n.kids[k],
                            at_end && any_wide && k == last_wide && trailing_look == n.kids.size());
                    link(tail, f.start);
                    tail = f.end;
                }
                whole.end = tail;
                return whole;
            }
            case Node::Kind::Alt: {
                Fragment f { state(), state() };
                for (int kid : n.kids) {
                    Fragment k = build(kid, at_end);
                    link(f.start, k.start);
                    link(k.end, f.end);
                }
                return f;
            }
            case Node::Kind::Repeat:
                return repeat(n);
            }
            return single();
        }

    private:
        Fragment repeat(const Node& n)
        {
            const int kid = n.kids.front();
            int min = n.min, max = n.max;
            if (min > kMaxSpelledMin || (max >= 0 && max - min > kMaxSpelledOptional)) {
                min = std::min(min, 1); // x{5,9} loosens to x x*
                max = -1;
            }
            Fragment whole = single();
            int tail = whole.start;
            for (int k = 0; k < min; ++k) {
                Fragment f = build(kid, false);
                link(tail, f.start);
                tail = f.end;
            }
            if (max < 0) {
                Fragment f = build(kid, false);
                const int loop = state();
                link(tail, loop);
                link(loop, f.start);
                link(f.end, loop);
                tail = loop;
            } else {
                const int out = state();
                for (int k = min; k < max; ++k) {
                    Fragment f = build(kid, false);
                    link(tail, f.start);
                    link(tail, out);
                    tail = f.end;
                }
                link(tail, out);
                tail = out;
            }
            whole.end = tail;
            return whole;
        }

        int state()
        {
            m_nfa.emplace_back();
            return int(m_nfa.size()) - 1;
        }
        Fragment single()
        {
            const int s = state();
            return { s, s };
        }
        void link(int from, int to)
        {
            if (from != to)
                m_nfa[size_t(from)].empty.push_back(to);
        }
        int set_of(const Symbols& s)
        {
            const Symbols word(~uint64_t(0));
            const std::array<uint64_t, 3> key { (s & word).to_ullong(), ((s >> 64) & word).to_ullong(),
                (s >> 128).to_ullong() };
            auto [it, added] = m_set_ids.emplace(key, int(m_sets.size()));
            if (added)
                m_sets.push_back(s);
            return it->second;
        }

        const std::vector<Node>& m_nodes;
        std::vector<StartFilter::State>& m_nfa;
        std::vector<Symbols>& m_sets;
        std::map<std::array<uint64_t, 3>, int> m_set_ids;
    };

    // Folds ASCII letters into both cases.
    void fold_case(std::vector<Node>& nodes)
    {
        for (Node& n : nodes) {
            if (n.kind != Node::Kind::Chars)
                continue;
            for (int c = 'a'; c <= 'z'; ++c) {
                if (n.chars.test(size_t(c)) || n.chars.test(size_t(c - 'a' + 'A'))) {
                    n.chars.set(size_t(c));
                    n.chars.set(size_t(c - 'a' + 'A'));
                }
            }
            // A non-ASCII character the pattern names may fold into several ASCII ones (the sharp s
            // into "ss", ligatures): it stands for any text. (Texts with non-ASCII characters are
            // let through whole; see scan.)
            if (n.names_other)
                n.kind = Node::Kind::Anything;
        }
    }

} // namespace

size_t StartFilter::VectorHash::operator()(const std::vector<int>& v) const
{
    size_t h = v.size();
    for (int x : v)
        h = h * 1000003u ^ size_t(x);
    return h;
}

std::unique_ptr<StartFilter> StartFilter::from_pattern(std::string_view pattern)
{
    bool case_insensitive = false, extended = false;
    syntax::inline_options(pattern, case_insensitive, extended);
    if (extended || pattern.find("\\K") != std::string_view::npos)
        return nullptr; // whitespace and comments in the pattern; a moved match start
    Parser parser(pattern);
    int root;
    if (!parser.parse(root))
        return nullptr;
    std::vector<Node> nodes = std::move(parser.nodes);
    if (case_insensitive)
        fold_case(nodes);
    std::unique_ptr<StartFilter> filter(new StartFilter);
    filter->m_case_insensitive = case_insensitive;
    Builder builder(nodes, filter->m_nfa, filter->m_sets);
    const Builder::Fragment whole = builder.build(root, true);
    if (builder.overgrown())
        return nullptr;
    filter->m_nfa_start = whole.start;
    filter->m_nfa_accept = whole.end;

    // Symbol classes: symbols in the same sets behave alike. Each set splits the classes so far into
    // its members and the rest.
    std::vector<int> class_of(kSymbols, 0);
    int classes = 1;
    for (const Symbols& set : filter->m_sets) {
        std::vector<std::array<int, 2>> split(size_t(classes), { -1, -1 });
        int next_class = 0;
        for (int symbol = 0; symbol < kSymbols; ++symbol) {
            int& id = split[size_t(class_of[size_t(symbol)])][set.test(size_t(symbol))];
            if (id < 0)
                id = next_class++;
            class_of[size_t(symbol)] = id;
        }
        classes = next_class;
    }
    filter->m_class_of.assign(kSymbols, 0);
    filter->m_class_symbol.assign(size_t(classes), -1);
    for (int symbol = 0; symbol < kSymbols; ++symbol) {
        const int id = class_of[size_t(symbol)];
        filter->m_class_of[size_t(symbol)] = uint8_t(id);
        if (filter->m_class_symbol[size_t(id)] < 0)
            filter->m_class_symbol[size_t(id)] = symbol;
    }
    filter->m_marks.assign(filter->m_nfa.size(), 0);
    filter->m_start_closure = { filter->m_nfa_start };
    filter->close(filter->m_start_closure);
    // A pattern that may match the empty string begins anywhere: nothing to filter.
    if (std::binary_search(
            filter->m_start_closure.begin(), filter->m_start_closure.end(), filter->m_nfa_accept))
        return nullptr;
    filter->m_in_start_closure.assign(filter->m_nfa.size(), 0);
    for (int state : filter->m_start_closure)
        filter->m_in_start_closure[size_t(state)] = 1;
    filter->m_start_next.resize(filter->m_class_symbol.size());
    filter->m_start_next_known.assign(filter->m_class_symbol.size(), 0);
    filter->m_dfa_start = filter->intern({});
    // Nor is there much to filter when one character of many suffices (`\S+`, `[^"]*"?`): such
    // patterns let most positions of any text through, as Oniguruma's own start map does.
    int one_character_matches = 0;
    for (int symbol = 0; symbol < kSymbols; ++symbol) {
        const int next = filter->next(filter->m_dfa_start, filter->m_class_of[size_t(symbol)]);
        one_character_matches += next >= 0 && filter->m_dfa_accepting[size_t(next)];
    }
    if (one_character_matches > kMaxOneCharacterMatches)
        return nullptr;
    return filter;
}

void StartFilter::close(std::vector<int>& states)
{
    if (++m_mark == 0) {
        std::fill(m_marks.begin(), m_marks.end(), 0);
        m_mark = 1;
    }
    std::vector<int>& stack = m_stack;
    stack = states;
    states.clear();
    while (!stack.empty()) {
        const int s = stack.back();
        stack.pop_back();
        if (m_marks[size_t(s)] == m_mark)
            continue;
        m_marks[size_t(s)] = m_mark;
        ++m_build_work;
        // Only states with a move, and the accepting one, tell states of the other automaton apart.
        if (m_nfa[size_t(s)].set >= 0 || s == m_nfa_accept)
            states.push_back(s);
        for (int t : m_nfa[size_t(s)].empty)
            stack.push_back(t);
    }
    std::sort(states.begin(), states.end());
}

int StartFilter::intern(std::vector<int> states)
{
    auto it = m_dfa_ids.find(states);
    if (it != m_dfa_ids.end())
        return it->second;
    if (m_dfa_states.size() >= kMaxDfaStates || m_build_work > kMaxBuildWork)
        return -1;
    const int id = int(m_dfa_states.size());
    m_dfa_accepting.push_back(std::binary_search(states.begin(), states.end(), m_nfa_accept));
    m_dfa_states.push_back(states);
    m_dfa_ids.emplace(std::move(states), id);
    m_transitions.resize(m_transitions.size() + m_class_symbol.size(), -1);
    return id;
}

int StartFilter::next(int dfa_state, int symbol_class)
{
    const size_t slot = size_t(dfa_state) * m_class_symbol.size() + size_t(symbol_class);
    if (m_transitions[slot] >= 0)
        return m_transitions[slot];
    const auto symbol = size_t(m_class_symbol[size_t(symbol_class)]);
    auto moves = [&](const std::vector<int>& from) {
        std::vector<int> moved;
        for (int s : from) {
            const State& st = m_nfa[size_t(s)];
            if (st.set >= 0 && m_sets[size_t(st.set)].test(symbol))
                moved.push_back(st.out);
        }
        close(moved);
        return moved;
    };
    // Every state holds the start's closure as well (a match may end anywhere: reading backwards,
    // the pattern may begin again at every character), so only the rest is kept, and the start's
    // own moves are made once per class.
    if (!m_start_next_known[size_t(symbol_class)]) {
        m_start_next[size_t(symbol_class)] = moves(m_start_closure);
        m_start_next_known[size_t(symbol_class)] = 1;
    }
    const std::vector<int>& from_start = m_start_next[size_t(symbol_class)];
    const std::vector<int> moved = moves(m_dfa_states[size_t(dfa_state)]);
    std::vector<int> targets;
    targets.reserve(moved.size() + from_start.size());
    std::set_union(
        moved.begin(), moved.end(), from_start.begin(), from_start.end(), std::back_inserter(targets));
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                      [&](int state) { return m_in_start_closure[size_t(state)] != 0; }),
        targets.end());
    const int id = intern(std::move(targets));
    if (id < 0)
        return -1;
    m_transitions[size_t(dfa_state) * m_class_symbol.size() + size_t(symbol_class)] = id;
    return id;
}

bool StartFilter::scan(const unsigned char* begin, const unsigned char* end, std::vector<char>& starts)
{
    const auto n = size_t(end - begin);
    auto let_all_through = [&] {
        starts.assign(n + 1, 1);
        return false;
    };
    if (m_overgrown)
        return let_all_through();
    if (m_case_insensitive && std::any_of(begin, end, [](unsigned char c) { return c >= 0x80; }))
        return let_all_through();
    starts.assign(n + 1, 0);
    int state = m_dfa_start;
    const size_t classes = m_class_symbol.size();
    // Reading begins with a terminator past the text's end: `$` holds there as it does before a
    // line's own terminator, and the pattern's final `$` reads one (a text that has its own only
    // gets another place where a match may end).
    for (size_t i = n + 1; i-- > 0;) {
        const unsigned char c = i == n ? '\n' : begin[i];
        if ((c & 0xC0) == 0x80)
            continue; // inside a character: read with its first byte
        const int symbol_class = m_class_of[c < 0x80 ? c : kOtherCharacter];
        // The moves built so far, looked up in place; next() builds the others.
        int moved = m_transitions[size_t(state) * classes + size_t(symbol_class)];
        if (moved < 0) {
            moved = next(state, symbol_class);
            if (moved < 0) {
                m_overgrown = true;
                return let_all_through();
            }
        }
        state = moved;
        starts[i] = m_dfa_accepting[size_t(state)];
    }
    return true;
}

} // namespace generator::textmate
