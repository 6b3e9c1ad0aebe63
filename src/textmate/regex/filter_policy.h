#pragma once

// Which filters a regex's searches go through, learnt from what its first searches cost: none
// (Oniguruma's own search), its prefilter as a condition on the rest of a text (the words its matches
// need), or position by position (its prefilter where it tells positions, a start filter where
// searching costs the most). Affects speed only, never what a search finds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "textmate/regex/prefilter.h"
#include "textmate/regex/search_text.h"
#include "textmate/regex/start_filter.h"

namespace generator::textmate {

// A regex's start filter and where it lets matches begin in the current text.
class StartPositions {
public:
    // Builds the start filter of `pattern` unless that was tried already; whether there is one.
    bool make(const std::string& pattern);
    bool tried() const { return m_tried; }
    bool built() const { return m_filter != nullptr; }
    // One flag per byte of `text`; null when there is no filter or it cannot tell.
    const char* of(const SearchText& text);

private:
    std::unique_ptr<StartFilter> m_filter;
    bool m_tried = false;
    std::vector<char> m_starts;
    uint64_t m_generation = 0;
    bool m_known = false;
};

class FilterPolicy {
public:
    // Searches timed before a regex is classified.
    static constexpr unsigned kCostSamples = 8;

    // The regex compiled, with the prefilter it has so far (null: none, or not built yet).
    void compiled(std::unique_ptr<LiteralPrefilter> prefilter);

    // Whether searches go through the filters, and whether position by position.
    bool filtered() const { return m_filtered; }
    bool positional() const { return m_positional; }
    // True when searching costs the regex much per byte and no filter helps it.
    bool costly() const { return m_costly; }
    bool classified() const { return m_cost_samples >= kCostSamples; }
    double nanos_per_byte() const { return m_nanos_per_byte; }
    const LiteralPrefilter* prefilter() const { return m_prefilter.get(); }

    // Whether a search over [from, range) of a text of `length` bytes is timed. Bounded searches over
    // fewer bytes are not: there the cost of the call would dominate.
    bool samples_search(uint32_t from, uint32_t range, uint32_t length) const
    {
        return m_cost_samples < kCostSamples && (range == length || range - from >= kMinSampledSpan);
    }
    // A timed search: whether it was the last sample, after which the regex is classified once
    // `classify` has been called (with the prefilter that was left until then, if needs_prefilter).
    bool sample_search(uint64_t nanos, uint64_t bytes, bool has_g_anchor);
    bool needs_prefilter() const { return m_costly && m_prefilter_deferred; }
    void classify(std::unique_ptr<LiteralPrefilter> deferred);

    // Whether the match attempts of a positional search are timed, and their time.
    bool samples_attempts() const { return !m_start_positions.tried() && m_attempt_samples < kCostSamples; }
    void sample_attempts(uint64_t nanos);

    // The prefilter's last possible match start in `text` (its length without a prefilter).
    long last_start(const SearchText& text)
    {
        if (m_last_start_generation != text.generation || text.generation == 0)
            find_last_start(text);
        return m_last_start;
    }
    // Where the start filter lets matches of `pattern` begin in `text`; null when it cannot tell.
    // The filter is built once searching showed the regex needs it, a while after.
    const char* start_positions(const SearchText& text, const std::string& pattern);
    // Builds the start filter at once (for a regex set's member); whether there is one.
    bool make_start_filter(const std::string& pattern) { return m_start_positions.make(pattern); }

private:
    static constexpr uint32_t kMinSampledSpan = 64;
    void find_last_start(const SearchText& text);

    // On the heap: a prefilter is a kilobyte, most regexes have none, and a grammar makes hundreds.
    std::unique_ptr<LiteralPrefilter> m_prefilter;
    bool m_prefilter_deferred = false; // built only if searching shows the regex costly
    bool m_filtered = false;
    bool m_positional = false;
    // Cost of the first searches: time and bytes scanned.
    uint64_t m_cost_ticks = 0;
    uint64_t m_cost_bytes = 0;
    unsigned m_cost_samples = 0;
    bool m_costly = false;
    double m_nanos_per_byte = 0; // what searching cost when it was classified
    // For costly regexes: where in a text matches may begin.
    StartPositions m_start_positions;
    bool m_wants_start_filter = false; // built after a few more searches (see start_positions)
    unsigned m_searches_without_start_filter = 0;
    // Cost of the first attempts of a regex tried position by position without a start filter.
    uint64_t m_attempt_nanos = 0;
    unsigned m_attempt_samples = 0;
    // The prefilter's last possible start on the text of this generation.
    uint64_t m_last_start_generation = 0;
    long m_last_start = 0;
};

} // namespace generator::textmate
