#pragma once

// Regex sources as the grammar writes them, and the rewrites the tokenizer applies to them:
// `\z`, the `\A`/`\G` anchor variants, back-references of `end`/`while` into the begin match, and the
// `$n` substitutions of scope names.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace generator::textmate {

// A group of the current match: byte offsets into the searched text, start -1 when the group did not
// take part.
struct CaptureSpan {
    int start;
    int end;
};

class RegexSource {
public:
    RegexSource() = default;
    // Refers to `source`, which must outlive it (raw grammars live as long as their registry),
    // unless the `\z` rewrite made a copy.
    explicit RegexSource(std::string_view source);
    RegexSource(const RegexSource& other) { *this = other; }
    RegexSource& operator=(const RegexSource& other);

    std::string_view source() const { return m_source; }
    bool has_anchor() const { return m_has_anchor; }
    bool has_back_references() const { return m_has_back_references; }

    // The source with disallowed anchors replaced by a never-matching literal (a backslash followed by
    // U+FFFF). Variant index: 2 * allow_a + allow_g.
    // Built on first request: most anchored sources are only ever needed in one or two variants.
    std::string_view variant(unsigned index) const
    {
        if (!m_has_anchor)
            return m_source;
        if (!m_variants_built)
            build_variants();
        return m_variants[index];
    }

    // The source with every `\<digits>` replaced by that begin capture's text, regex-escaped
    // (missing or empty groups give "").
    std::string resolve_back_references(std::string_view line, const CaptureSpan* groups, size_t count) const;

    // Builds anchor variants for a resolved source (back-references keep the anchor flag of the
    // original, as the reference does).
    static RegexSource resolved(std::string source, bool has_anchor);

private:
    void build_variants() const;

    std::string m_owned;
    bool m_owns = false;
    std::string_view m_source;
    bool m_has_anchor = false;
    bool m_has_back_references = false;
    mutable bool m_variants_built = false;
    mutable std::array<std::string, 4> m_variants;
};

inline unsigned anchor_variant(bool allow_a, bool allow_g)
{
    return (allow_a ? 2u : 0u) | (allow_g ? 1u : 0u);
}

// True when a scope name uses `$n` or `${n:/downcase|upcase}`.
bool name_has_captures(std::string_view name);

// Substitutes `$n`, `${n:/downcase}` and `${n:/upcase}` from the groups of a match on `line`; leading dots
// of the inserted text are dropped, unknown groups stay literal.
std::string substitute_captures(
    std::string_view name, std::string_view line, const CaptureSpan* groups, size_t count);

} // namespace generator::textmate
