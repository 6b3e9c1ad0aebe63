#pragma once

// A regex's memo of its last search: valid for a later start on the same text when it found nothing
// (or failed), or found a match that begins at or after that start. The tokenizer searches a line
// from one position after another with the same regexes, so most searches are answered here.

#include <cstdint>
#include <optional>

#include "textmate/regex/pattern.h"
#include "textmate/regex/search_text.h"

namespace generator::textmate {

class SearchMemo {
public:
    // What the memo tells about a search from `start` for a match that begins by `limit`; when it
    // cannot tell, where the search may begin (`from`) and the start the memo will then hold.
    // `pattern` holds the memo's match.
    std::optional<SearchStatus> answer(const SearchText& text, uint32_t start, uint32_t limit,
        const CompiledPattern& pattern, uint32_t& from, uint32_t& memo_start) const
    {
        if (m_generation != text.generation || m_start > start)
            return std::nullopt;
        if (m_status == SearchStatus::Error)
            return SearchStatus::Error;
        if (m_status == SearchStatus::Match) {
            const auto found = uint32_t(pattern.match_start());
            if (found < start)
                return std::nullopt;
            return found <= limit ? SearchStatus::Match : SearchStatus::NoMatch;
        }
        // No match at any position in [m_start, m_limit]: go on from there.
        if (limit <= m_limit)
            return SearchStatus::NoMatch;
        from = start > m_limit + 1 ? start : m_limit + 1;
        memo_start = m_start;
        return std::nullopt;
    }

    // Whether the memo holds `text` from a start at or before `start`.
    bool holds(const SearchText& text, uint32_t start) const
    {
        return m_generation == text.generation && m_start <= start;
    }

    // Whether a search of `text` first calls switch_to.
    bool switches(const SearchText& text) const
    {
        return m_generation != text.generation
            && (m_text_bytes >= kLongTextBytes || m_kept_generation == text.generation);
    }
    // Before a search of another text than the memo's: keeps what the memo tells if its text is long,
    // and brings back what was kept if it is this text's. Tokenizing captures searches their part of
    // a line between two searches of the line itself; with one memo, each search of a long line went
    // over the rest of the line again.
    void switch_to(const SearchText& text, const CompiledPattern& pattern);

    // A search of `text` from `start` begins: the memo holds its text from then on.
    void begin(const SearchText& text, uint32_t start)
    {
        m_generation = text.generation;
        m_text_bytes = uint32_t(text.end - text.begin);
        m_start = start;
    }
    // Its result: for NoMatch, positions up to `limit` were tried (UINT32_MAX: to the text's end).
    void end(SearchStatus status, uint32_t limit = UINT32_MAX)
    {
        m_status = status;
        m_limit = limit;
    }
    void set_status(SearchStatus status) { m_status = status; }
    void set_limit(uint32_t limit) { m_limit = limit; }
    // The pattern's groups no longer hold the memoised search.
    void forget() { m_generation = 0; }

private:
    // Texts from this long keep what their memo tells while other texts are searched.
    static constexpr uint32_t kLongTextBytes = 1000;

    uint64_t m_generation = 0;
    uint32_t m_start = 0;
    SearchStatus m_status = SearchStatus::NoMatch;
    uint32_t m_limit = UINT32_MAX; // NoMatch: positions up to here were tried
    uint32_t m_text_bytes = 0;
    // What the memo of a long text told, kept while other texts are searched (see switch_to): no
    // match begins in [start, limit] (for a match, up to where it begins).
    uint64_t m_kept_generation = 0;
    uint32_t m_kept_start = 0;
    uint32_t m_kept_limit = 0;
};

} // namespace generator::textmate
