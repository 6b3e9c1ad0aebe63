#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "textmate/regex/pattern_set.h"
#include "textmate/regex/regex.h"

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
    // Start filters for the members that Oniguruma tries at every position, when the set's first
    // searches show it costly; then timed against searching without them, and kept if faster.
    enum class MemberFilters : uint8_t { Sampling, Warmup, Trial, On, Off };
    void filter_members();
    bool use_member_filters(const SearchText& text);
    void time_search(bool filtered, uint64_t nanos, uint64_t bytes);

    std::unique_ptr<PatternSet> m_set; // null when no member compiled, or Oniguruma could not make it
    std::vector<int> m_index; // set member -> list index (regexes that failed to compile are left out)
    std::vector<Regex*> m_members;
    // Members with a start filter, by member index: their positions are handed to every search.
    std::vector<std::pair<int, Regex*>> m_filtered_members;
    MemberFilters m_filters = MemberFilters::Sampling;
    uint64_t m_cost_nanos = 0;
    uint64_t m_cost_bytes = 0;
    unsigned m_cost_samples = 0;
    unsigned m_searches = 0;
    unsigned m_filter_searches = 0;
    uint64_t m_trial_generation = 0;
    bool m_trial_filtered = false;
    uint64_t m_trial_nanos[2] = { 0, 0 };
    unsigned m_trial_calls[2] = { 0, 0 };
    bool m_hit_limit = false;
    bool m_has_g_anchor = false; // a member's result depends on the start: never memoised
    // Memo of the last search, as for Regex (the winner's region stays in the set until the next search).
    uint64_t m_memo_generation = 0;
    uint32_t m_memo_start = 0;
    SearchStatus m_memo_status = SearchStatus::NoMatch;
    Result m_memo;
};

} // namespace generator::textmate
