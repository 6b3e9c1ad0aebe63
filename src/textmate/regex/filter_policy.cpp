#include "textmate/regex/filter_policy.h"

#include <algorithm>

namespace generator::textmate {

namespace {
    // The cost per byte above which a regex is costly (cheap regexes skip ahead with Oniguruma's
    // start optimisations at a few ns per byte).
    constexpr uint64_t kCostlyNanosPerByte = 20;
    // Searching cost per byte from which a costly regex gets a start filter.
    constexpr double kStartFilterNanosPerByte = 300;
    // Searches a regex makes through its prefilter alone before the start filter it was found to
    // need is built: a first highlight of a few dozen lines does not pay for building it.
    constexpr unsigned kSearchesBeforeStartFilter = 128;
    // Likewise for the attempts of a regex tried only where a line starts (or at a few rare
    // characters): from this cost per search they are worth a start filter, which tells at the
    // cost of a pass over the text whether a match can begin there at all.
    constexpr uint64_t kPositionalStartFilterNanos = 2000;
} // namespace

bool StartPositions::make(const std::string& pattern)
{
    if (!m_tried) {
        m_tried = true;
        m_filter = StartFilter::from_pattern(pattern);
    }
    return m_filter != nullptr;
}

const char* StartPositions::of(const SearchText& text)
{
    if (!m_filter)
        return nullptr;
    if (m_generation != text.generation || text.generation == 0) {
        m_generation = text.generation;
        m_known = m_filter->scan(text.begin, text.end, m_starts);
    }
    return m_known ? m_starts.data() : nullptr;
}

void FilterPolicy::compiled(std::unique_ptr<LiteralPrefilter> prefilter)
{
    m_prefilter = std::move(prefilter);
    m_prefilter_deferred = !m_prefilter;
    // Oniguruma finds no start for a pattern that opens with a lookahead and runs it at every
    // position: looking once per text for the words every match contains is always worth it then.
    // Otherwise filtering only pays for regexes that turn out costly (see sample_search).
    m_filtered = m_prefilter && m_prefilter->opens_with_lookahead() && !m_prefilter->case_insensitive()
        && !m_prefilter->required_words().empty();
    if (m_prefilter && (m_prefilter->line_start() || m_prefilter->rare_unicode_start())) {
        // Oniguruma tries such a regex at every position (at a cost that grows with its groups),
        // where only a line's start, or a few characters, can begin a match: try those alone.
        m_filtered = m_positional = true;
        m_cost_samples = kCostSamples;
    }
}

bool FilterPolicy::sample_search(uint64_t nanos, uint64_t bytes, bool has_g_anchor)
{
    m_cost_ticks += nanos;
    m_cost_bytes += bytes;
    if (++m_cost_samples != kCostSamples)
        return false;
    m_costly = !has_g_anchor && m_cost_ticks > kCostlyNanosPerByte * m_cost_bytes;
    m_nanos_per_byte = double(m_cost_ticks) / double(std::max<uint64_t>(m_cost_bytes, 1));
    // Only for the costliest: one searched beside the set it would be in costs a call, and its own
    // attempts at the positions let through.
    m_wants_start_filter = m_costly && m_nanos_per_byte >= kStartFilterNanosPerByte;
    return true;
}

void FilterPolicy::classify(std::unique_ptr<LiteralPrefilter> deferred)
{
    // A costly regex with a prefilter goes through it: tried only at the positions it allows (when
    // it tells positions), and only on texts that have the words its matches need.
    if (m_costly && m_prefilter_deferred) {
        m_prefilter = std::move(deferred);
        m_prefilter_deferred = false;
    }
    m_positional = m_costly && ((m_prefilter && m_prefilter->positional()) || m_wants_start_filter);
    m_filtered = m_filtered || (m_costly && (m_prefilter || m_wants_start_filter));
    m_costly = m_costly && !m_filtered;
}

void FilterPolicy::sample_attempts(uint64_t nanos)
{
    m_attempt_nanos += nanos;
    if (++m_attempt_samples == kCostSamples && m_attempt_nanos >= kCostSamples * kPositionalStartFilterNanos)
        m_wants_start_filter = true;
}

void FilterPolicy::find_last_start(const SearchText& text)
{
    m_last_start_generation = text.generation;
    m_last_start = m_prefilter ? m_prefilter->last_start(text.begin, text.end) : long(text.end - text.begin);
}

const char* FilterPolicy::start_positions(const SearchText& text, const std::string& pattern)
{
    if (m_wants_start_filter && ++m_searches_without_start_filter >= kSearchesBeforeStartFilter) {
        m_wants_start_filter = false;
        m_start_positions.make(pattern);
    }
    return m_start_positions.of(text);
}

} // namespace generator::textmate
