#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "textmate/regex/pattern_set.h"
#include "textmate/regex/regex.h"
#include "textmate/regex/set_filter_trial.h"

namespace generator::textmate {

// Several regexes searched together, position by position (Oniguruma's regex set, lead by position):
// the earliest match wins, ties go to the lower index. One failing member fails the whole search,
// which is the reference's behaviour for short texts. The regexes stay owned by their cache.
class RegexSet {
public:
    explicit RegexSet(const std::vector<Regex*>& regexes);
    ~RegexSet();
    RegexSet(const RegexSet&) = delete;
    RegexSet& operator=(const RegexSet&) = delete;

    // Index (into the constructor's list) of the winning regex, with the region of its match; or -1.
    struct Result {
        int index = -1;
        int start = -1;
        const void* region = nullptr;
    };
    SearchStatus search(const SearchText& text, uint32_t start, Result& result);

private:
    // Start filters for the members that Oniguruma tries at every position (see SetFilterTrial).
    void filter_members();

    std::unique_ptr<PatternSet> m_set; // null when no member compiled, or Oniguruma could not make it
    std::vector<int> m_index; // set member -> list index (regexes that failed to compile are left out)
    std::vector<Regex*> m_members;
    // Members with a start filter, by member index: their positions are handed to every search.
    std::vector<std::pair<int, Regex*>> m_filtered_members;
    SetFilterTrial m_trial;
    bool m_hit_limit = false;
    bool m_has_g_anchor = false; // a member's result depends on the start: never memoised
    // Memo of the last search, as for Regex (the winner's region stays in the set until the next search).
    uint64_t m_memo_generation = 0;
    uint32_t m_memo_start = 0;
    SearchStatus m_memo_status = SearchStatus::NoMatch;
    Result m_memo;
};

} // namespace generator::textmate
