#include "textmate/regex/regex_set.h"

#include <chrono>

namespace generator::textmate {

namespace {
    // Searches of a regex set timed before it decides whether to try start filters for its members,
    // and the cost per byte from which it does (a set of members that skip ahead costs a few ns).
    // Whether they pay depends on what an attempt of the members costs where they are ruled out
    // against the passes over each text, so the set then times searches with and without them:
    // after warming their automata up, this many each way.
    constexpr unsigned kSetSearchesBeforeTiming = 64; // a first highlight need not pay for filters
    constexpr unsigned kSetCostSamples = 8;
    constexpr uint64_t kSetStartFilterNanosPerByte = 60;
    constexpr unsigned kSetFilterWarmup = 8;
    constexpr unsigned kSetFilterTrials = 16;

    uint64_t nanos_since(std::chrono::steady_clock::time_point started)
    {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    }
} // namespace

RegexSet::~RegexSet() = default;

RegexSet::RegexSet(const std::vector<Regex*>& regexes)
{
    std::vector<CompiledPattern*> members;
    for (size_t i = 0; i < regexes.size(); ++i) {
        regexes[i]->compile();
        if (regexes[i]->m_pattern.valid()) {
            members.push_back(&regexes[i]->m_pattern);
            m_members.push_back(regexes[i]);
            m_index.push_back(int(i));
            m_has_g_anchor = m_has_g_anchor || regexes[i]->m_has_g_anchor;
        }
    }
    if (members.empty())
        return;
    m_set = std::make_unique<PatternSet>(members);
    if (!m_set->valid()) {
        m_set.reset();
        m_index.clear();
        m_members.clear();
    }
}

void RegexSet::filter_members()
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        Regex* member = m_members[i];
        if (member->m_pattern.tries_every_position() && member->m_filters.make_start_filter(member->m_source))
            m_filtered_members.emplace_back(int(i), member);
    }
    m_filters = m_filtered_members.empty() ? MemberFilters::Off : MemberFilters::Warmup;
}

bool RegexSet::use_member_filters(const SearchText& text)
{
    switch (m_filters) {
    case MemberFilters::Sampling:
    case MemberFilters::Off:
        return false;
    case MemberFilters::Warmup:
        if (++m_filter_searches >= kSetFilterWarmup)
            m_filters = MemberFilters::Trial;
        return true;
    case MemberFilters::Trial:
        // The way changes from one text to the next: the passes over a text serve all its searches.
        if (m_trial_generation != text.generation || text.generation == 0) {
            m_trial_generation = text.generation;
            m_trial_filtered = !m_trial_filtered;
        }
        return m_trial_filtered;
    case MemberFilters::On:
        return true;
    }
    return false;
}

void RegexSet::time_search(bool filtered, uint64_t nanos, uint64_t bytes)
{
    if (m_filters == MemberFilters::Sampling) {
        m_cost_nanos += nanos;
        m_cost_bytes += bytes;
        if (++m_cost_samples < kSetCostSamples)
            return;
        if (m_cost_nanos > kSetStartFilterNanosPerByte * m_cost_bytes)
            filter_members();
        else
            m_filters = MemberFilters::Off;
    } else if (m_filters == MemberFilters::Trial) {
        m_trial_nanos[filtered] += nanos;
        ++m_trial_calls[filtered];
        if (m_trial_calls[0] < kSetFilterTrials || m_trial_calls[1] < kSetFilterTrials)
            return;
        // On only when clearly faster per search: timing is noisy.
        const double with = double(m_trial_nanos[1]) / double(m_trial_calls[1]);
        const double without = double(m_trial_nanos[0]) / double(m_trial_calls[0]);
        m_filters = 10 * with < 9 * without ? MemberFilters::On : MemberFilters::Off;
        if (m_filters == MemberFilters::Off) {
            for (auto [member, regex] : m_filtered_members)
                m_set->set_member_starts(member, nullptr);
            m_filtered_members.clear();
        }
    }
}

SearchStatus RegexSet::search(const SearchText& text, uint32_t start, Result& result)
{
    result = {};
    if (!m_set)
        return SearchStatus::NoMatch;
    if (!m_has_g_anchor && m_memo_generation == text.generation && m_memo_start <= start
        && (m_memo_status == SearchStatus::NoMatch
            || (m_memo_status == SearchStatus::Match && uint32_t(m_memo.start) >= start))) {
        result = m_memo;
        return m_memo_status;
    }
    m_memo_generation = 0;
    const bool timed = (m_filters == MemberFilters::Sampling && ++m_searches > kSetSearchesBeforeTiming)
        || m_filters == MemberFilters::Trial;
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // The positions are the members' own per text, so they are handed over anew for each search.
    const bool filtered = use_member_filters(text);
    for (auto [member, regex] : m_filtered_members) {
        const char* starts = filtered ? regex->start_positions(text) : nullptr;
        m_set->set_member_starts(member, starts);
    }
    int position = 0;
    const int r
        = m_set->search(text.begin, text.end, text.begin + start, retry_limits(m_hit_limit), position);
    if (timed) {
        const auto nanos = nanos_since(started);
        time_search(filtered, nanos, uint64_t((r >= 0 ? position : text.end - text.begin) - start) + 1);
    }
    if (r >= 0 || r == kPatternMismatch) {
        if (r >= 0) {
            result.index = m_index[size_t(r)];
            result.start = position;
            result.region = m_set->groups(r);
        }
        m_memo_generation = text.generation;
        m_memo_start = start;
        m_memo_status = r >= 0 ? SearchStatus::Match : SearchStatus::NoMatch;
        m_memo = result;
        return m_memo_status;
    }
    m_hit_limit = true;
    return SearchStatus::Error;
}

} // namespace generator::textmate
