#pragma once

// The regex engine behind one small interface: Oniguruma with the options the grammars are written
// for, bounded backtracking, and a per-regex memo of the last search on the current string.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textmate/regex/prefilter.h"
#include "textmate/regex/regex_source.h"

namespace generator::textmate {

class StartFilter;

// Retry limits applied to every search through OnigMatchParam, never through the process-wide
// setters (the editor may use Oniguruma itself). The in-match limit is Oniguruma's default, which
// the reference runs with; the in-search limit bounds one search over a whole line (a retry costs
// about 9 ns, so about 170 ms). A regex that once hit a limit is searched with the tight limits from
// then on, so text that keeps provoking it degrades quickly instead of costing that on every line.
inline constexpr unsigned long kRetryLimitInMatch = 10'000'000;
inline constexpr unsigned long kRetryLimitInSearch = 20'000'000;
inline constexpr unsigned long kTightRetryLimitInMatch = 100'000;
inline constexpr unsigned long kTightRetryLimitInSearch = 200'000;

// The string being searched. `generation` identifies its content for the search memo: every new line
// and every capture substring gets a fresh one.
struct SearchText {
    const unsigned char* begin;
    const unsigned char* end;
    uint64_t generation;
};

enum class SearchStatus { Match, NoMatch, Error };

class Regex {
public:
    // A regex of `source`, compiled when first searched (a scan often stops before its last
    // regexes); a pattern that does not compile yields a regex that never matches.
    explicit Regex(std::string_view source);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool valid()
    {
        compile();
        return m_regex != nullptr;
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
    bool filtered() const { return m_filtered; }
    // Words one of which every match contains (lowercased when matching case-insensitively); empty
    // when there are none. Worked out when first asked for: a grammar makes regexes of its costliest
    // rules to compile them early, most of which a first highlight never scans.
    const std::vector<std::string>& contained_words()
    {
        if (!m_words_known)
            find_contained_words();
        return m_contained_words;
    }
    bool case_insensitive_words()
    {
        if (!m_words_known)
            find_contained_words();
        return m_words_case_insensitive;
    }
    // One match attempt at exactly `at` (no memo); for telling where a failing search failed.
    SearchStatus match_at(const SearchText& text, uint32_t at);
    int match_start() const;
    bool has_g_anchor() const { return m_has_g_anchor; }
    // True when searching costs this regex much per byte (no usable start optimisation, e.g. a
    // lookbehind before a long alternation): then it is cheaper to try it only at the positions
    // before the best match of the others. Learnt from its first searches; affects speed only.
    bool costly() const { return m_costly; }
    bool classified() const { return m_cost_samples >= 8; }
    // The groups of the last match (from search or match_at) as an opaque region.
    const void* last_region() const { return m_region; }

private:
    friend class RegexSet;
    void compile()
    {
        if (!m_compiled)
            do_compile();
    }
    void do_compile();
    void find_contained_words();
    // What the memo of the last search tells about a search from `start` for a match that begins by
    // `limit`; when it cannot tell, where the search may begin (`from`) and the start the memo will
    // then hold.
    std::optional<SearchStatus> memo_answer(
        const SearchText& text, uint32_t start, uint32_t limit, uint32_t& from, uint32_t& memo_start) const;
    // Before a search of another text than the memo's: keeps what the memo tells if its text is
    // long, and brings back what was kept if it is this text's. Tokenizing captures searches their
    // part of a line between two searches of the line itself; with one memo, each search of a long
    // line went over the rest of the line again.
    void switch_memo(const SearchText& text);
    bool switches_memo(const SearchText& text) const; // whether a search of `text` calls switch_memo
    SearchStatus search_whole(const SearchText& text, uint32_t start, uint32_t limit);
    SearchStatus search_filtered(const SearchText& text, uint32_t start, uint32_t limit);
    // Where the start filter lets matches begin in the text; null when it cannot tell.
    const char* start_positions(const SearchText& text);
    // Builds the start filter unless that was tried already; whether there is one.
    bool make_start_filter();
    // One Oniguruma search from `from` for matches that begin before `range` (or at the text's
    // end, when that is the range) into the region (its raw result); a failure tightens the limits
    // from then on.
    int search_from(const SearchText& text, uint32_t from, uint32_t range);
    // Match attempts at the positions in [from, last] that the filters let through; nothing, with
    // the position reached in `stopped`, once they have let too many through for one search.
    std::optional<SearchStatus> attempt_each(
        const SearchText& text, uint32_t from, uint32_t last, const char* starts, uint32_t& stopped);
    // One search from `from` as the rest of a filtered search (see search_filtered).
    SearchStatus search_rest(const SearchText& text, uint32_t from, uint32_t limit);
    int group_count() const;
    int group_start(int i) const;
    int group_end(int i) const;

    // Oniguruma's regex_t and OnigRegion, kept opaque: their names clash with <regex.h>, which
    // other headers (GoogleTest's) pull in.
    std::string m_source;
    size_t m_compile_weight = 0; // the source size, weighted by what compiling it costs
    bool m_compiled = false;
    // Who compiles the pattern: nobody yet, a thread that has claimed it, or a helper that has done
    // so, with its result waiting in m_early_regex / m_early_error / m_early_prefilter.
    std::atomic<int> m_claim { 0 };
    void* m_early_regex = nullptr;
    std::string m_early_error;
    std::unique_ptr<LiteralPrefilter> m_early_prefilter;
    void* m_regex = nullptr;
    void* m_region = nullptr;
    std::string m_error;
    bool m_has_g_anchor = false; // results depend on the start position: never memoised
    bool m_tries_every_position = false; // Oniguruma finds no start for it to skip ahead to
    bool m_hit_limit = false; // searched with the tight limits from now on
    // On the heap: a prefilter is a kilobyte, most regexes have none, and a grammar makes hundreds.
    std::unique_ptr<LiteralPrefilter> m_prefilter;
    bool m_prefilter_deferred = false; // built only if searching shows the regex costly
    // For costly regexes: where in a text matches may begin, per text of m_starts_generation.
    std::unique_ptr<StartFilter> m_start_filter;
    bool m_start_filter_tried = false;
    bool m_wants_start_filter = false; // built after a few more searches (see start_positions)
    unsigned m_searches_without_start_filter = 0;
    std::vector<char> m_starts;
    uint64_t m_starts_generation = 0;
    bool m_starts_known = false;
    double m_nanos_per_byte = 0; // what searching cost when it was classified
    bool m_words_known = false;
    std::vector<std::string> m_contained_words;
    bool m_words_case_insensitive = false;
    bool m_filtered = false;
    bool m_positional = false;
    // Memo of the last search: valid for a later start on the same text when it found nothing (or
    // failed), or found a match that begins at or after that start.
    uint64_t m_memo_generation = 0;
    uint32_t m_memo_start = 0;
    SearchStatus m_memo_status = SearchStatus::NoMatch;
    uint32_t m_memo_limit = UINT32_MAX; // NoMatch: positions up to here were tried
    uint32_t m_memo_text_bytes = 0;
    // What the memo of a long text told, kept while other texts are searched (see switch_memo): no
    // match begins in [start, limit] (for a match, up to where it begins).
    uint64_t m_kept_generation = 0;
    uint32_t m_kept_start = 0;
    uint32_t m_kept_limit = 0;
    // The prefilter's last possible start on the text of this generation.
    uint64_t m_last_start_generation = 0;
    long m_last_start = 0;
    // Cost of the first searches: time and bytes scanned.
    uint64_t m_cost_ticks = 0;
    uint64_t m_cost_bytes = 0;
    unsigned m_cost_samples = 0;
    bool m_costly = false;
    // Cost of the first attempts of a regex tried position by position without a start filter.
    uint64_t m_attempt_nanos = 0;
    unsigned m_attempt_samples = 0;
};

// Copies (start, end) of every group of a match region (Regex::last_region, RegexSet::last_region).
void copy_region_groups(const void* region, std::vector<CaptureSpan>& out);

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

    void* m_set = nullptr;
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

// Oniguruma is initialised once per process for UTF-8.
void ensure_oniguruma_initialised();

// The number of CPUs the calling thread may run on.
unsigned hardware_threads();

} // namespace generator::textmate
