/*
 * Rewrites regex sources and scope names as text, copying the stretches between the parts it
 * replaces. Constructing a RegexSource rewrites `\z` and records whether anchors and
 * back-references occur; the anchor flag later decides whether variants get built.
 * resolve_back_references fills references from a match and returns a plain string, which resolved
 * can wrap as a new RegexSource. Scope names go through their own scanner but share group_text and
 * parse_index with the regex side. m_source views either outside text or m_owned, so the two must
 * change together.
 */
#include "textmate/regex/regex_source.h"

namespace generator::textmate {

namespace {

    constexpr std::string_view kNeverMatches = "\xEF\xBF\xBF"; // U+FFFF after a backslash

    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Finds `\<digits>` left to right as the JS regex /\\(\d+)/g does: a backslash is not consumed
    // together with the next character, so "\\1" also holds a reference.
    template<typename F> void for_each_back_reference(std::string_view s, F&& f)
    {
        for (size_t i = s.find('\\'); i != std::string_view::npos; i = s.find('\\', i + 1)) {
            if (i + 1 < s.size() && is_digit(s[i + 1])) {
                size_t j = i + 1;
                while (j < s.size() && is_digit(s[j]))
                    ++j;
                f(i, j);
                // The loop searches from i + 1, so the scan resumes right after the digits.
                i = j - 1;
            }
        }
    }

    std::string group_text(std::string_view line, const CaptureSpan* groups, size_t count, size_t index)
    {
        // An index past the groups, an unset group and a zero-length one all give an empty string.
        // The offsets must belong to this very line: substr throws when start lies beyond its end.
        if (index >= count || groups[index].start < 0 || groups[index].end <= groups[index].start)
            return {};
        return std::string(
            line.substr(size_t(groups[index].start), size_t(groups[index].end - groups[index].start)));
    }

    size_t parse_index(std::string_view digits)
    {
        size_t value = 0;
        for (char c : digits) {
            value = value * 10 + size_t(c - '0');
            // Stopping here keeps a long run of digits from overflowing: "12345678" returns
            // 1234567, which still fails the callers' test against count.
            if (value > 1'000'000)
                return value; // out of range anyway
        }
        return value;
    }

} // namespace

RegexSource::RegexSource(std::string_view source)
{
    std::string out;
    size_t last = 0;
    bool rewritten = false;
    // From one backslash to the next: a grammar's sources are read once each, but they are many.
    for (size_t pos = source.find('\\'); pos != std::string_view::npos; pos = source.find('\\', pos + 1)) {
        if (pos + 1 >= source.size())
            break;
        char next = source[pos + 1];
        if (next == 'z') {
            out.append(source.substr(last, pos - last));
            // A plain `$` also matches before a newline; the two lookarounds reject a position
            // with a newline on either side. `a\zb` becomes `a$(?!\n)(?<!\n)b`.
            out.append("$(?!\\n)(?<!\\n)");
            last = pos + 2;
            rewritten = true;
        } else if (next == 'A' || next == 'G') {
            m_has_anchor = true;
        }
        // Steps over the escaped character, so in `\\z` the second backslash is not taken as the
        // start of `\z`.
        ++pos;
    }
    if (rewritten) {
        out.append(source.substr(last));
        m_owned = std::move(out);
        m_owns = true;
        // The view is taken only after the move, since a short string's characters may sit inside
        // the string object and change address with it.
        m_source = m_owned;
    } else {
        m_source = source;
    }
    for_each_back_reference(m_source, [&](size_t, size_t) { m_has_back_references = true; });
}

// An owning copy must point its view at its own m_owned; taking over other.m_source would leave it
// reading the other object's buffer. A source that owns nothing shares the outside text. The copy
// constructor comes through here too, and variants already built are copied along.
RegexSource& RegexSource::operator=(const RegexSource& other)
{
    if (this == &other)
        return *this;
    m_owned = other.m_owned;
    m_owns = other.m_owns;
    m_source = m_owns ? std::string_view(m_owned) : other.m_source;
    m_has_anchor = other.m_has_anchor;
    m_has_back_references = other.m_has_back_references;
    m_variants_built = other.m_variants_built;
    m_variants = other.m_variants;
    return *this;
}

RegexSource RegexSource::resolved(std::string source, bool has_anchor)
{
    // m_has_back_references stays false, so inserted text that looks like a reference is not
    // flagged for another round.
    RegexSource r;
    r.m_owned = std::move(source);
    r.m_owns = true;
    r.m_source = r.m_owned;
    r.m_has_anchor = has_anchor;
    return r;
}

void RegexSource::build_variants() const
{
    m_variants_built = true;
    const std::string_view s = m_source;
    // Each variant is the source with the anchors it disallows replaced, copied between them.
    for (unsigned index = 0; index < 4; ++index) {
        // Index 2 allows `\A` but not `\G`: `\Gx\A` becomes a backslash, U+FFFF and then `x\A`.
        const bool allow_a = index & 2, allow_g = index & 1;
        std::string& v = m_variants[index];
        v.clear();
        // Each replacement puts three bytes in place of one letter, a growth of two, so the spare
        // 4 covers two anchors without reallocating.
        v.reserve(s.size() + 4);
        size_t copied = 0;
        for (size_t pos = s.find('\\'); pos != std::string_view::npos && pos + 1 < s.size();
             pos = s.find('\\', pos + 2)) {
            const char next = s[pos + 1];
            if ((next == 'A' && !allow_a) || (next == 'G' && !allow_g)) {
                // The copy runs through the backslash itself; only the letter after it is
                // replaced.
                v.append(s.substr(copied, pos + 1 - copied));
                v.append(kNeverMatches);
                copied = pos + 2;
            }
        }
        v.append(s.substr(copied));
    }
}

std::string RegexSource::resolve_back_references(
    std::string_view line, const CaptureSpan* groups, size_t count) const
{
    std::string out;
    size_t last = 0;
    for_each_back_reference(m_source, [&](size_t at, size_t end) {
        out.append(m_source.substr(last, at - last));
        // The digits start one past the backslash, and the whole run counts: `\12` asks for group
        // 12, not group 1 followed by a 2.
        size_t index = parse_index(m_source.substr(at + 1, end - at - 1));
        for (char c : group_text(line, groups, count, index)) {
            switch (c) {
            case '\\':
            case '|':
            case '(':
            case '[':
            case '{':
            case '}':
            case ']':
            case ')':
            case '.':
            case '?':
            case '*':
            case '+':
            case '^':
            case '$':
                // Captured text has to match literally in the new regex: `a.b` is inserted as
                // `a\.b`.
                out.push_back('\\');
                break;
            default:
                break;
            }
            out.push_back(c);
        }
        last = end;
    });
    out.append(m_source.substr(last));
    return out;
}

namespace {

    // One `$n` or `${n:/command}` occurrence.
    struct CaptureReference {
        size_t begin, end, index;
        int command; // 0 none, 1 downcase, 2 upcase
    };

    template<typename F> void for_each_capture_reference(std::string_view s, F&& f)
    {
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '$' || i + 1 >= s.size())
                continue;
            if (is_digit(s[i + 1])) {
                size_t j = i + 1;
                while (j < s.size() && is_digit(s[j]))
                    ++j;
                f(CaptureReference { i, j, parse_index(s.substr(i + 1, j - i - 1)), 0 });
                i = j - 1;
            } else if (s[i + 1] == '{' && i + 2 < s.size() && is_digit(s[i + 2])) {
                size_t j = i + 2;
                while (j < s.size() && is_digit(s[j]))
                    ++j;
                std::string_view rest = s.substr(j);
                int command = 0;
                size_t length = 0;
                if (rest.substr(0, 11) == ":/downcase}") {
                    command = 1;
                    length = 11;
                } else if (rest.substr(0, 9) == ":/upcase}") {
                    command = 2;
                    length = 9;
                }
                // Without a known command nothing is reported and i stays put, so `${1}` remains
                // literal, while the `$2` inside `${1:$2}` is still found.
                if (command) {
                    f(CaptureReference { i, j + length, parse_index(s.substr(i + 2, j - i - 2)), command });
                    i = j + length - 1;
                }
            }
        }
    }

} // namespace

bool name_has_captures(std::string_view name)
{
    if (name.find('$') == std::string_view::npos)
        return false; // nearly every name: C++'s root alone compiles thousands
    bool found = false;
    for_each_capture_reference(name, [&](const CaptureReference&) { found = true; });
    return found;
}

std::string substitute_captures(
    std::string_view name, std::string_view line, const CaptureSpan* groups, size_t count)
{
    std::string out;
    size_t last = 0;
    for_each_capture_reference(name, [&](const CaptureReference& ref) {
        out.append(name.substr(last, ref.begin - last));
        // Set before the early return below; otherwise the next copy would emit an unknown
        // reference a second time.
        last = ref.end;
        // Only an index beyond the groups stays literal. With count 3, `$5` is kept as written,
        // while an unset `$2` becomes nothing.
        if (ref.index >= count) {
            out.append(name.substr(ref.begin, ref.end - ref.begin));
            return;
        }
        std::string text = group_text(line, groups, count, ref.index);
        size_t dots = text.find_first_not_of('.');
        // Text made up of dots alone is erased whole; `..a.b` becomes `a.b`.
        text.erase(0, dots == std::string::npos ? text.size() : dots);
        // Scope names are ASCII in practice; other letters keep their case.
        for (char& c : text) {
            if (ref.command == 1 && c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            else if (ref.command == 2 && c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        }
        out.append(text);
    });
    out.append(name.substr(last));
    return out;
}

} // namespace generator::textmate
