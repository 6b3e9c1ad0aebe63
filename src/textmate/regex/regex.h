#pragma once

// A grammar's regex: a pattern compiled when first searched (or early, on a helper thread), searched
// with bounded backtracking, through a memo of its last search on the current text and through the
// filters its first searches show worth it. Its parts: CompiledPattern (Oniguruma), SearchMemo,
// FilterPolicy; RegexSet (regex_set.h) searches several together.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textmate/regex/filter_policy.h"
#include "textmate/regex/pattern.h"
#include "textmate/regex/prefilter.h"
#include "textmate/regex/regex_source.h"
#include "textmate/regex/search_memo.h"
#include "textmate/regex/search_text.h"

namespace generator::textmate {

// Retry limits of every search (see MatchLimits). The in-match limit is Oniguruma's default, which
// the reference runs with; the in-search limit bounds one search over a whole line (a retry costs
// about 9 ns, so about 170 ms). A regex that once hit a limit is searched with the tight limits from
// then on, so text that keeps provoking it degrades quickly instead of costing that on every line.
inline constexpr unsigned long kRetryLimitInMatch = 10'000'000;
inline constexpr unsigned long kRetryLimitInSearch = 20'000'000;
inline constexpr unsigned long kTightRetryLimitInMatch = 100'000;
inline constexpr unsigned long kTightRetryLimitInSearch = 200'000;
// Those limits for searches on the calling thread: the tight ones, or the others.
const MatchLimits& retry_limits(bool tight);

class Regex {
public:
    // A regex of `source`, compiled when first searched (a scan often stops before its last
    // regexes); a pattern that does not compile yields a regex that never matches.
    explicit Regex(std::string_view source);
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool valid()
    {
        ensure_compiled();
        return m_pattern.valid();
    }
    const std::string& error() const { return m_error; }
    size_t source_size() const { return m_source.size(); }
    // The source size, weighted by what compiling it costs.
    size_t compile_weight() const { return m_compile_weight; }
    bool compiled() const { return m_compiled; }
    // Compiles the pattern (and works out its prefilter) on the calling helper thread ahead of its
    // first use, unless another thread has begun; the regex's own thread then takes the result over
    // instead of compiling. Only reads the source and writes what it hands over, so it may run
    // beside anything but the regex's destruction.
    static void compile_early(Regex& regex) noexcept;

    // Leftmost match at or after `start`. On Match, the groups are readable (byte offsets from
    // text.begin; -1 for groups that did not participate) until the next search on this regex.
    SearchStatus search(const SearchText& text, uint32_t start);
    // Leftmost match at a position in [start, limit]; NoMatch when there is none in that range (there
    // may be one further on). Costly regexes with a prefilter try only the positions it lets through.
    SearchStatus search_until(const SearchText& text, uint32_t start, uint32_t limit);
    // Whether searches go through the prefilter: when it knows words every match contains, and for
    // costly regexes (once classified) whose matches it can tell positions of, which are then tried
    // one by one instead of by Oniguruma's own search. Such regexes are searched beside a regex set,
    // not in it.
    bool filtered() const { return m_filters.filtered(); }
    // Words one of which every match contains (lowercased when matching case-insensitively); empty
    // when there are none. Worked out when first asked for: a grammar makes regexes of its costliest
    // rules to compile them early, most of which a first highlight never scans.
    const std::vector<std::string>& contained_words()
    {
        if (!m_words.known)
            find_contained_words();
        return m_words.words;
    }
    bool case_insensitive_words()
    {
        if (!m_words.known)
            find_contained_words();
        return m_words.case_insensitive;
    }
    // One match attempt at exactly `at` (no memo); for telling where a failing search failed.
    SearchStatus match_at(const SearchText& text, uint32_t at);
    int match_start() const { return m_pattern.match_start(); }
    bool has_g_anchor() const { return m_has_g_anchor; }
    // True when searching costs this regex much per byte (no usable start optimisation, e.g. a
    // lookbehind before a long alternation): then it is cheaper to try it only at the positions
    // before the best match of the others. Learnt from its first searches; affects speed only.
    bool costly() const { return m_filters.costly(); }
    bool classified() const { return m_filters.classified(); }
    // The groups of the last match (from search or match_at) as an opaque region.
    const void* last_region() const { return m_pattern.groups(); }

private:
    friend class RegexSet;
    void ensure_compiled()
    {
        if (!m_compiled)
            compile();
    }
    void compile();
    void find_contained_words();
    SearchStatus search_whole(const SearchText& text, uint32_t start, uint32_t limit);
    SearchStatus search_filtered(const SearchText& text, uint32_t start, uint32_t limit);
    // Match attempts at the positions in [from, last] that the filters let through; nothing, with
    // the position reached in `stopped`, once they have let too many through for one search.
    std::optional<SearchStatus> attempt_each(
        const SearchText& text, uint32_t from, uint32_t last, const char* starts, uint32_t& stopped);
    // One search from `from` as the rest of a filtered search (see search_filtered).
    SearchStatus search_rest(const SearchText& text, uint32_t from, uint32_t limit);
    // One Oniguruma search from `from` for matches that begin before `range` (or at the text's
    // end, when that is the range) into the groups (its raw result); a failure tightens the limits
    // from then on.
    int search_from(const SearchText& text, uint32_t from, uint32_t range);
    const MatchLimits& limits() const { return retry_limits(m_hit_limit); }
    // Before a search of `text`: the memo switches texts (see SearchMemo::switch_to).
    void switch_memo(const SearchText& text)
    {
        if (!m_has_g_anchor && m_memo.switches(text))
            m_memo.switch_to(text, m_pattern);
    }
    const char* start_positions(const SearchText& text) { return m_filters.start_positions(text, m_source); }

    // What a helper thread's compile hands over (see compile_early): who compiles the pattern is
    // nobody yet, a thread that has claimed it, or a helper that has done so, with its result here.
    struct EarlyCompile {
        std::atomic<int> claim { 0 };
        CompiledPattern pattern;
        std::string error;
        std::unique_ptr<LiteralPrefilter> prefilter;
    };
    // The words one of which every match contains, worked out when first asked for.
    struct ContainedWords {
        bool known = false;
        std::vector<std::string> words;
        bool case_insensitive = false;
    };

    std::string m_source;
    size_t m_compile_weight = 0; // the source size, weighted by what compiling it costs
    bool m_has_g_anchor = false; // results depend on the start position: never memoised
    bool m_compiled = false;
    bool m_hit_limit = false; // searched with the tight limits from now on
    std::string m_error;
    EarlyCompile m_early;
    CompiledPattern m_pattern;
    SearchMemo m_memo;
    FilterPolicy m_filters;
    ContainedWords m_words;
};

// The number of CPUs the calling thread may run on.
unsigned hardware_threads();

} // namespace generator::textmate
