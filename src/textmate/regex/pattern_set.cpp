/*
 * Searches several compiled patterns together through one Oniguruma regset. The set borrows the
 * regexes, which their patterns go on owning, so those patterns must outlive its searches. A
 * member is named by its index in the constructor's vector, both when start flags are set and when
 * groups are read after a search.
 */
#include "textmate/regex/pattern_set.h"

#include <oniguruma.h>

namespace generator::textmate {

namespace {
    OnigRegSet* regset(void* set) { return static_cast<OnigRegSet*>(set); }
} // namespace

PatternSet::PatternSet(const std::vector<CompiledPattern*>& patterns)
{
    std::vector<regex_t*> members;
    members.reserve(patterns.size());
    for (CompiledPattern* pattern : patterns)
        members.push_back(static_cast<regex_t*>(pattern->m_regex.get()));
    if (members.empty())
        return;
    OnigRegSet* set = nullptr;
    // If creation fails or there are no patterns, neither m_set nor m_size is assigned.
    if (onig_regset_new(&set, int(members.size()), members.data()) == ONIG_NORMAL) {
        m_set.reset(set);
        m_size = int(members.size());
    }
}

void PatternSet::FreeSet::operator()(void* set) const
{
    // The set frees its members; they belong to their patterns, so take them out first.
    for (int i = onig_regset_number_of_regex(regset(set)); i-- > 0;)
        onig_regset_replace(regset(set), i, nullptr);
    onig_regset_free(regset(set));
}

void PatternSet::set_member_starts(int member, const char* starts)
{
    onig_regset_set_member_starts(regset(m_set.get()), member, reinterpret_cast<const OnigUChar*>(starts));
}

int PatternSet::search(const unsigned char* begin, const unsigned char* end, const unsigned char* start,
    const MatchLimits& limits, int& position)
{
    if (!limits.m_param)
        return ONIGERR_MEMORY;
    // Oniguruma wants one parameter per member, so the same pointer is repeated m_size times.
    // Keeping the vector per thread reuses its memory without sharing it.
    thread_local std::vector<OnigMatchParam*> params;
    params.assign(size_t(m_size), static_cast<OnigMatchParam*>(limits.m_param.get()));
    // Position lead returns the member that matches at the earliest position, the lower index
    // winning a tie, and puts that position in position.
    return onig_regset_search_with_param(regset(m_set.get()), begin, end, start, end,
        ONIG_REGSET_POSITION_LEAD, ONIG_OPTION_NONE, params.data(), &position);
}

const void* PatternSet::groups(int member) const
{
    return onig_regset_get_region(regset(m_set.get()), member);
}

} // namespace generator::textmate
