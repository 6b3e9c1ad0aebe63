/*
 * Searches several regexes in one pass and reports the winner by its place in the caller's list.
 * The constructor compiles the regexes and builds one pattern set from the valid ones. Each search
 * first tries the memo of the last one, then runs the set, and its timing may make or drop the
 * start filters that later searches use. The set keeps pointers to the regexes, so they must
 * outlive its searches.
 */
#include "textmate/regex/regex_set.h"

#include <chrono>

namespace generator::textmate {

namespace {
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
        regexes[i]->ensure_compiled();
        if (regexes[i]->m_pattern.valid()) {
            members.push_back(&regexes[i]->m_pattern);
            m_members.push_back(regexes[i]);
            // With three regexes of which the second does not compile, this becomes {0, 2}, so a
            // win by set member 1 is reported as index 2.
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

// Runs after a timed search, so new filters first take effect in a later one.
void RegexSet::filter_members()
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        Regex* member = m_members[i];
        if (member->m_pattern.tries_every_position() && member->m_filters.make_start_filter(member->m_source))
            m_filtered_members.emplace_back(int(i), member);
    }
    m_trial.filters_made(!m_filtered_members.empty());
}

SearchStatus RegexSet::search(const SearchText& text, uint32_t start, Result& result)
{
    result = {};
    if (!m_set)
        return SearchStatus::NoMatch;
    // After a match at 10 found from 3, a start of 7 gets the same answer, while 2 or 11 needs a
    // new search. No match from 3 also holds for every later start.
    if (!m_has_g_anchor && m_memo_generation == text.generation && m_memo_start <= start
        && (m_memo_status == SearchStatus::NoMatch
            || (m_memo_status == SearchStatus::Match && uint32_t(m_memo.start) >= start))) {
        result = m_memo;
        return m_memo_status;
    }
    // The search may replace the groups the memo points to, and one that fails must leave no memo.
    m_memo_generation = 0;
    const bool timed = m_trial.times_search();
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // The positions are the members' own per text, so they are handed over anew for each search.
    const bool filtered = m_trial.use_filters(text);
    for (auto [member, regex] : m_filtered_members) {
        const char* starts = filtered ? regex->start_positions(text) : nullptr;
        m_set->set_member_starts(member, starts);
    }
    int position = 0;
    const int r
        = m_set->search(text.begin, text.end, text.begin + start, retry_limits(m_hit_limit), position);
    if (timed) {
        const auto nanos = nanos_since(started);
        // From 4, a match at 10 counts 7 bytes; no match in a text of 20 counts 17.
        const uint64_t bytes = uint64_t((r >= 0 ? position : text.end - text.begin) - start) + 1;
        switch (m_trial.timed(filtered, nanos, bytes)) {
        case SetFilterTrial::Step::MakeFilters:
            filter_members();
            break;
        case SetFilterTrial::Step::DropFilters:
            // Must come before the clear, after which no search would reset these pointers.
            for (auto [member, regex] : m_filtered_members)
                m_set->set_member_starts(member, nullptr);
            m_filtered_members.clear();
            break;
        case SetFilterTrial::Step::None:
            break;
        }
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
    // Later searches use the tight limits.
    m_hit_limit = true;
    return SearchStatus::Error;
}

} // namespace generator::textmate
