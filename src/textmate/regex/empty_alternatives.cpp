#include "textmate/regex/empty_alternatives.h"

#include <array>

#include "textmate/regex/regex_syntax.h"

namespace generator::textmate {

namespace {

    using namespace syntax;

    struct Tail {
        std::string_view original;
        std::string_view collapsed;
    };

    // With \A as the grammar writes it, and as the scanner replaces it where \A cannot match (an
    // escaped U+FFFF, which no text position before a line's start holds).
    constexpr std::array<Tail, 2> kTails { {
        { R"(|(?<=\W)|(?=\W)|^|\n?$|\A|\Z))", R"(|(?>(?<=\W)|(?=\W)|^|$|\A|\Z)|\n$))" },
        { "|(?<=\\W)|(?=\\W)|^|\\n?$|\\\xEF\xBF\xBF|\\Z)",
            "|(?>(?<=\\W)|(?=\\W)|^|$|\\Z)|\\n$|\\\xEF\xBF\xBF)" },
    } };

} // namespace

std::string collapse_empty_alternatives(std::string_view pattern)
{
    bool case_insensitive = false, extended = false;
    inline_options(pattern, case_insensitive, extended);
    if (extended || pattern.find(R"(|(?<=\W)|(?=\W)|^|\n?$|)") == npos)
        return std::string(pattern);
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '[') {
            i = skip_class(pattern, i);
            if (i == npos)
                return std::string(pattern);
            continue;
        }
        bool replaced = false;
        if (c == '|') {
            // An alternation bar outside classes and escapes: the tail's alternatives belong to the
            // group that its last ) closes.
            for (const Tail& tail : kTails) {
                if (pattern.substr(i, tail.original.size()) == tail.original) {
                    out.append(pattern.substr(copied, i - copied));
                    out.append(tail.collapsed);
                    i += tail.original.size();
                    copied = i;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            ++i;
    }
    if (copied == 0)
        return std::string(pattern);
    out.append(pattern.substr(copied));
    return out;
}

} // namespace generator::textmate
