#include "textmate/regex/set_filter_trial.h"

namespace generator::textmate {

namespace {
    // Searches of a regex set timed before it decides whether to try start filters for its members,
    // and the cost per byte from which it does (a set of members that skip ahead costs a few ns).
    // Whether they pay depends on what an attempt of the members costs where they are ruled out
    // against the passes over each text, so the set then times searches with and without them:
    // after warming their automata up, this many each way.
    constexpr unsigned kSetCostSamples = 8;
    constexpr uint64_t kSetStartFilterNanosPerByte = 60;
    constexpr unsigned kSetFilterWarmup = 8;
    constexpr unsigned kSetFilterTrials = 16;
} // namespace

void SetFilterTrial::filters_made(bool any) { m_phase = any ? Phase::Warmup : Phase::Off; }

bool SetFilterTrial::use_filters(const SearchText& text)
{
    switch (m_phase) {
    case Phase::Sampling:
    case Phase::Off:
        return false;
    case Phase::Warmup:
        if (++m_filter_searches >= kSetFilterWarmup)
            m_phase = Phase::Trial;
        return true;
    case Phase::Trial:
        // The way changes from one text to the next: the passes over a text serve all its searches.
        if (m_trial_generation != text.generation || text.generation == 0) {
            m_trial_generation = text.generation;
            m_trial_filtered = !m_trial_filtered;
        }
        return m_trial_filtered;
    case Phase::On:
        return true;
    }
    return false;
}

SetFilterTrial::Step SetFilterTrial::timed(bool filtered, uint64_t nanos, uint64_t bytes)
{
    if (m_phase == Phase::Sampling) {
        m_cost_nanos += nanos;
        m_cost_bytes += bytes;
        if (++m_cost_samples < kSetCostSamples)
            return Step::None;
        if (m_cost_nanos > kSetStartFilterNanosPerByte * m_cost_bytes)
            return Step::MakeFilters;
        m_phase = Phase::Off;
    } else if (m_phase == Phase::Trial) {
        m_trial_nanos[filtered] += nanos;
        ++m_trial_calls[filtered];
        if (m_trial_calls[0] < kSetFilterTrials || m_trial_calls[1] < kSetFilterTrials)
            return Step::None;
        // On only when clearly faster per search: timing is noisy.
        const double with = double(m_trial_nanos[1]) / double(m_trial_calls[1]);
        const double without = double(m_trial_nanos[0]) / double(m_trial_calls[0]);
        m_phase = 10 * with < 9 * without ? Phase::On : Phase::Off;
        if (m_phase == Phase::Off)
            return Step::DropFilters;
    }
    return Step::None;
}

} // namespace generator::textmate
