/*
 * Swaps a regex's memo between a long text and other texts searched in between, reducing a
 * remembered match to the range known to hold none.
 */
#include "textmate/regex/search_memo.h"

namespace generator::textmate {

// Out of line and cold: in the searches' hot path, even its inlined code cost 3-5% of tokenizing.
__attribute__((noinline, cold)) void SearchMemo::switch_to(
    const SearchText& text, const CompiledPattern& pattern)
{
    if (text.generation == 0)
        return;
    const uint64_t left = m_generation;
    const uint32_t left_start = m_start;
    uint32_t left_limit = m_limit;
    bool keep = left != 0 && m_text_bytes >= kLongTextBytes;
    if (keep && m_status == SearchStatus::Match) {
        const auto found = uint32_t(pattern.match_start());
        keep = found > left_start;
        // A search from 10 that matched at 40 keeps [10, 39]; the check above rules out an empty
        // range.
        left_limit = found - 1;
    } else if (m_status == SearchStatus::Error) {
        keep = false;
    }
    // Restoring comes before storing, because both use the same kept fields.
    if (m_kept_generation == text.generation) {
        m_generation = m_kept_generation;
        m_start = m_kept_start;
        m_limit = m_kept_limit;
        m_status = SearchStatus::NoMatch;
        m_text_bytes = uint32_t(text.end - text.begin);
        m_kept_generation = 0;
    }
    if (keep) {
        m_kept_generation = left;
        m_kept_start = left_start;
        m_kept_limit = left_limit;
    }
}

} // namespace generator::textmate
