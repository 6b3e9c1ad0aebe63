/*
 * Scans a pattern once from left to right and copies it with certain lookbehinds wrapped in a
 * group that switches case folding off. The scan steps over escapes and classes, so a parenthesis
 * inside them is not taken for a group, and a local check on the lookbehind's body decides whether
 * wrapping keeps its meaning. Text is copied lazily: what lies between two wrapped lookbehinds
 * goes out in one piece.
 */
#include "textmate/regex/lookbehind_rewrite.h"

#include "textmate/regex/regex_syntax.h"

namespace generator::textmate {

namespace {

    using namespace syntax;

    // Whether case folding leaves the lookbehind body alone: ASCII only, no letters but those naming
    // a fold-closed class or an anchor or control escape after a backslash, no group syntax but (?:.
    bool fold_free(std::string_view body)
    {
        for (size_t i = 0; i < body.size(); ++i) {
            const auto c = static_cast<unsigned char>(body[i]);
            if (c >= 0x80)
                return false;
            if (c == '\\') {
                if (i + 1 >= body.size())
                    return false;
                const char e = body[++i];
                // These letters are taken as a whole escape, so the letter itself is not seen by
                // the letter test below, which would reject the body.
                if (std::string_view("wWdDsShHbBntrfvae").find(e) != std::string_view::npos)
                    continue;
                if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9'))
                    return false; // \p{..}, \x41, \k<..>, back-references ...
                continue;
            }
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                return false;
            // A plain group, (?:, (?= and (?! pass, since their contents go through this same
            // loop.
            if (c == '(' && i + 1 < body.size() && body[i + 1] == '?'
                && !(i + 2 < body.size() && (body[i + 2] == ':' || body[i + 2] == '=' || body[i + 2] == '!')))
                return false; // options, names, nested lookbehinds, ...
        }
        return true;
    }

} // namespace

std::string unfold_lookbehinds(std::string_view pattern)
{
    bool case_insensitive = false, extended = false;
    inline_options(pattern, case_insensitive, extended);
    if (!case_insensitive || extended)
        return std::string(pattern);
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            i = skip_class(pattern, i);
            if (i == npos)
                return std::string(pattern);
        } else if (pattern.substr(i, 4) == "(?<=" || pattern.substr(i, 4) == "(?<!") {
            const size_t close = group_end(pattern, i);
            if (close == npos)
                return std::string(pattern);
            // For (?i)(?<![-\w])(aqua), i is 4 and close is 13, so the body is [-\w] and the
            // result is (?i)(?-i:(?<![-\w]))(aqua).
            if (fold_free(pattern.substr(i + 4, close - i - 4))) {
                out.append(pattern.substr(copied, i - copied));
                out += "(?-i:";
                out.append(pattern.substr(i, close + 1 - i));
                out += ')';
                copied = close + 1;
            }
            // A lookbehind left as it is gets skipped whole too, so one nested in it is not
            // wrapped.
            i = close + 1;
        } else {
            ++i;
        }
    }
    // Each wrap sets copied to at least 1, so 0 means that nothing changed.
    if (copied == 0)
        return std::string(pattern);
    out.append(pattern.substr(copied));
    return out;
}

} // namespace generator::textmate
