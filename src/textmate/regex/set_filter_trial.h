#pragma once

// Whether a regex set hands its members' start filters to its searches: only when its first
// searches show it costly, and then only if searches with them, timed against searches without,
// turn out clearly faster. Affects speed only.

#include <cstdint>

#include "textmate/regex/search_text.h"

namespace generator::textmate {

class SetFilterTrial {
public:
    // What the set does after a timed search: build its members' start filters (and tell
    // filters_made), or drop them.
    enum class Step { None, MakeFilters, DropFilters };

    // Whether the search about to be made is timed.
    bool times_search()
    {
        return (m_phase == Phase::Sampling && ++m_searches > kSearchesBeforeTiming)
            || m_phase == Phase::Trial;
    }
    // Whether the search of `text` about to be made goes with the members' start filters.
    bool use_filters(const SearchText& text);
    // A timed search over `bytes`, made with the filters or without.
    Step timed(bool filtered, uint64_t nanos, uint64_t bytes);
    // The filters were made: whether any member has one.
    void filters_made(bool any);

private:
    // Searches made before the set's are timed: a first highlight need not pay for filters.
    static constexpr unsigned kSearchesBeforeTiming = 64;
    enum class Phase : uint8_t { Sampling, Warmup, Trial, On, Off };
    Phase m_phase = Phase::Sampling;
    uint64_t m_cost_nanos = 0;
    uint64_t m_cost_bytes = 0;
    unsigned m_cost_samples = 0;
    unsigned m_searches = 0;
    unsigned m_filter_searches = 0;
    uint64_t m_trial_generation = 0;
    bool m_trial_filtered = false;
    uint64_t m_trial_nanos[2] = { 0, 0 };
    unsigned m_trial_calls[2] = { 0, 0 };
};

} // namespace generator::textmate
