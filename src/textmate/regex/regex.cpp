#include "textmate/regex/regex.h"

#include "textmate/regex/empty_alternatives.h"
#include "textmate/regex/known_words.h"
#include "textmate/regex/lookbehind_rewrite.h"
#include "textmate/regex/regex_syntax.h"
#include "textmate/regex/start_filter.h"
#include "textmate/regex/word_list_factoring.h"
#include "util/cpus_allowed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <oniguruma.h>
#include <thread>

namespace generator::textmate {

namespace {
    // Searches timed before a regex is classified, and the cost per byte above which it is costly
    // (cheap regexes skip ahead with Oniguruma's start optimisations at a few ns per byte).
    constexpr unsigned kCostSamples = 8;
    constexpr uint64_t kCostlyNanosPerByte = 20;
    // Bounded searches over fewer bytes are not timed: there the cost of the call would dominate.
    constexpr uint32_t kMinSampledSpan = 64;
    // Searching cost per byte from which a costly regex gets a start filter.
    constexpr double kStartFilterNanosPerByte = 300;
    // Searches a regex makes through its prefilter alone before the start filter it was found to
    // need is built: a first highlight of a few dozen lines does not pay for building it.
    constexpr unsigned kSearchesBeforeStartFilter = 128;
    // Texts from this long keep what their memo tells while other texts are searched.
    constexpr uint32_t kLongMemoTextBytes = 1000;
    // Positions the filters let through that one search attempts before it leaves the rest of the
    // text to one Oniguruma search.
    constexpr unsigned kMaxAttemptsPerSearch = 64;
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
    // Likewise for the attempts of a regex tried only where a line starts (or at a few rare
    // characters): from this cost per search they are worth a start filter, which tells at the
    // cost of a pass over the text whether a match can begin there at all.
    constexpr uint64_t kPositionalStartFilterNanos = 2000;
    // What a call to Oniguruma costs besides the matching itself.
    constexpr double kMatchCallNanos = 150;
    // Positions ahead from which a filtered search tells whether they are mostly let through.
    constexpr uint32_t kDensityWindow = 256;

    // The pattern's size, weighted by what compiling it costs: Oniguruma copies and merges the
    // code-point ranges of every Unicode property it names (`[:alpha:]`, `\p{upper}`: about 15 us
    // each, the time of 200 plain bytes), builds the case-fold closure of every character class
    // of a case-insensitive pattern (about 50 us each, even for `[_a-z]`), and takes 2.5 times as
    // long per byte of a case-insensitive pattern besides.
    size_t weight_of(std::string_view source)
    {
        bool case_insensitive = false, extended = false;
        syntax::inline_options(source, case_insensitive, extended);
        size_t classes = 0, properties = 0;
        for (size_t i = 0; i + 1 < source.size(); ++i) {
            if (source[i] == '\\') {
                properties += source[i + 1] == 'p' || source[i + 1] == 'P';
                ++i;
            } else if (source[i] == '[') {
                properties += source[i + 1] == ':';
                classes += source[i + 1] != ':';
            }
        }
        if (!case_insensitive)
            return source.size() + 200 * properties;
        return source.size() * 5 / 2 + 200 * properties + 500 * classes;
    }

    // The time a sampled search took, when `started` was taken.
    uint64_t nanos_since(std::chrono::steady_clock::time_point started)
    {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    }

    regex_t* reg(void* p) { return static_cast<regex_t*>(p); }
    OnigRegion* region(void* p) { return static_cast<OnigRegion*>(p); }

    std::unique_ptr<LiteralPrefilter> on_heap(std::optional<LiteralPrefilter>&& filter)
    {
        return filter ? std::make_unique<LiteralPrefilter>(std::move(*filter)) : nullptr;
    }

    // What a search or match call's result means.
    SearchStatus status_of(int r)
    {
        return r >= 0            ? SearchStatus::Match
            : r == ONIG_MISMATCH ? SearchStatus::NoMatch
                                 : SearchStatus::Error;
    }
} // namespace

void ensure_oniguruma_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
        onig_initialize(encodings, 1);
    });
}

unsigned hardware_threads() { return util::cpus_allowed(); }

namespace {

    struct MatchParam {
        OnigMatchParam* param;
        MatchParam(unsigned long in_match, unsigned long in_search)
            : param(onig_new_match_param())
        {
            onig_initialize_match_param(param);
            onig_set_retry_limit_in_match_of_match_param(param, in_match);
            onig_set_retry_limit_in_search_of_match_param(param, in_search);
        }
        ~MatchParam() { onig_free_match_param(param); }
    };

    OnigMatchParam* match_param(bool tight)
    {
        // Read-only after construction; one per thread keeps them free of any sharing question.
        thread_local MatchParam normal(kRetryLimitInMatch, kRetryLimitInSearch);
        thread_local MatchParam strict(kTightRetryLimitInMatch, kTightRetryLimitInSearch);
        return tight ? strict.param : normal.param;
    }

} // namespace

Regex::Regex(std::string_view source)
    : m_source(source)
{
    m_has_g_anchor = source.find("\\G") != std::string_view::npos;
    m_compile_weight = weight_of(source);
}

namespace {

    // words_every_match_contains, from the build-time table where it has the pattern.
    std::vector<std::string> contained_words_of(const std::string& source, bool& case_insensitive)
    {
        std::vector<std::string> words;
        if (known_contained_words(source, words, case_insensitive))
            return words;
        const syntax::PatternIndex index(source);
        return words_every_match_contains(source, case_insensitive);
    }

} // namespace

void Regex::find_contained_words()
{
    m_words_known = true;
    m_contained_words = contained_words_of(m_source, m_words_case_insensitive);
}

namespace {

    enum Claim : int { kUnclaimed, kClaimed, kCompiledEarly };

    // The pattern compiled with the options the grammars are written for, after the rewrites that
    // speed it up (the original when a rewrite does not compile); nullptr and the message on error.
    regex_t* compile_pattern(const std::string& source, std::string& error)
    {
        ensure_oniguruma_initialised();
        OnigErrorInfo info;
        // CAPTURE_GROUP keeps plain groups numbered when a grammar also uses named groups; the
        // syntax is named explicitly because ONIG_SYNTAX_DEFAULT is a mutable global.
        auto compile_source = [&](std::string_view text, regex_t** compiled) {
            auto* pattern = reinterpret_cast<const OnigUChar*>(text.data());
            return onig_new(compiled, pattern, pattern + text.size(), ONIG_OPTION_CAPTURE_GROUP,
                ONIG_ENCODING_UTF8, ONIG_SYNTAX_ONIGURUMA, &info);
        };
        regex_t* compiled = nullptr;
        const std::string unfolded
            = collapse_empty_alternatives(unfold_lookbehinds(factor_word_list(source)));
        int r = compile_source(unfolded, &compiled);
        if (r != ONIG_NORMAL && unfolded != source)
            r = compile_source(source, &compiled); // the original's own error (or success)
        if (r != ONIG_NORMAL) {
            OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
            onig_error_code_to_str(message, r, &info);
            error = reinterpret_cast<const char*>(message);
            return nullptr;
        }
        return compiled;
    }

} // namespace

void Regex::compile_early(Regex& regex) noexcept
{
    int unclaimed = kUnclaimed;
    if (!regex.m_claim.compare_exchange_strong(unclaimed, kClaimed, std::memory_order_acq_rel))
        return;
    try {
        const syntax::PatternIndex index(regex.m_source);
        regex.m_early_regex = compile_pattern(regex.m_source, regex.m_early_error);
        if (regex.m_early_regex) {
            bool case_insensitive = false;
            regex.m_early_prefilter = on_heap(LiteralPrefilter::from_pattern(regex.m_source,
                contained_words_of(regex.m_source, case_insensitive),
                LiteralPrefilter::Build::WhenUsedAtOnce));
        }
    } catch (...) {
        // Out of memory: the regex then never matches, or goes without a prefilter.
        regex.m_early_prefilter.reset();
    }
    regex.m_claim.store(kCompiledEarly, std::memory_order_release);
    regex.m_claim.notify_all();
}

void Regex::do_compile()
{
    m_compiled = true;
    // For the rewrites before compiling and for the prefilter after.
    const syntax::PatternIndex index(m_source);
    regex_t* compiled = nullptr;
    bool own = false;
    int unclaimed = kUnclaimed;
    if (m_claim.compare_exchange_strong(unclaimed, kClaimed, std::memory_order_acq_rel)) {
        compiled = compile_pattern(m_source, m_error);
        own = true;
    } else {
        // A helper has it: wait until it is done and take its result.
        m_claim.wait(kClaimed, std::memory_order_acquire);
        compiled = reg(m_early_regex);
        m_early_regex = nullptr;
        m_error = std::move(m_early_error);
        m_prefilter = std::move(m_early_prefilter);
    }
    if (!compiled)
        return;
    m_regex = compiled;
    m_region = onig_region_new();
    m_tries_every_position = onig_regset_tries_every_position(compiled) != 0;
    if (own) {
        m_prefilter = on_heap(LiteralPrefilter::from_pattern(
            m_source, contained_words(), LiteralPrefilter::Build::WhenUsedAtOnce));
    }
    m_prefilter_deferred = !m_prefilter;
    // Oniguruma finds no start for a pattern that opens with a lookahead and runs it at every
    // position: looking once per text for the words every match contains is always worth it then.
    // Otherwise filtering only pays for regexes that turn out costly (see search).
    m_filtered = m_prefilter && m_prefilter->opens_with_lookahead() && !m_prefilter->case_insensitive()
        && !m_prefilter->required_words().empty();
    if (m_prefilter && (m_prefilter->line_start() || m_prefilter->rare_unicode_start())) {
        // Oniguruma tries such a regex at every position (at a cost that grows with its groups),
        // where only a line's start, or a few characters, can begin a match: try those alone.
        m_filtered = m_positional = true;
        m_cost_samples = kCostSamples;
    }
}

Regex::~Regex()
{
    if (m_early_regex)
        onig_free(reg(m_early_regex)); // compiled ahead, never used
    if (m_region)
        onig_region_free(region(m_region), 1);
    if (m_regex)
        onig_free(reg(m_regex));
}

SearchStatus Regex::search(const SearchText& text, uint32_t start)
{
    return search_until(text, start, UINT32_MAX);
}

std::optional<SearchStatus> Regex::memo_answer(
    const SearchText& text, uint32_t start, uint32_t limit, uint32_t& from, uint32_t& memo_start) const
{
    if (m_has_g_anchor || m_memo_generation != text.generation || m_memo_start > start)
        return std::nullopt;
    if (m_memo_status == SearchStatus::Error)
        return SearchStatus::Error;
    if (m_memo_status == SearchStatus::Match) {
        const auto found = uint32_t(region(m_region)->beg[0]);
        if (found < start)
            return std::nullopt;
        return found <= limit ? SearchStatus::Match : SearchStatus::NoMatch;
    }
    // No match at any position in [m_memo_start, m_memo_limit]: go on from there.
    if (limit <= m_memo_limit)
        return SearchStatus::NoMatch;
    from = std::max(start, m_memo_limit + 1);
    memo_start = m_memo_start;
    return std::nullopt;
}

bool Regex::switches_memo(const SearchText& text) const
{
    return m_memo_generation != text.generation
        && (m_memo_text_bytes >= kLongMemoTextBytes || m_kept_generation == text.generation);
}

// Out of line and cold: in the searches' hot path, even its inlined code cost 3-5% of tokenizing.
__attribute__((noinline, cold)) void Regex::switch_memo(const SearchText& text)
{
    if (text.generation == 0 || m_has_g_anchor)
        return;
    const uint64_t left = m_memo_generation;
    const uint32_t left_start = m_memo_start;
    uint32_t left_limit = m_memo_limit;
    bool keep = left != 0 && m_memo_text_bytes >= kLongMemoTextBytes;
    if (keep && m_memo_status == SearchStatus::Match) {
        const auto found = uint32_t(region(m_region)->beg[0]);
        keep = found > left_start;
        left_limit = found - 1;
    } else if (m_memo_status == SearchStatus::Error) {
        keep = false;
    }
    if (m_kept_generation == text.generation) {
        m_memo_generation = m_kept_generation;
        m_memo_start = m_kept_start;
        m_memo_limit = m_kept_limit;
        m_memo_status = SearchStatus::NoMatch;
        m_memo_text_bytes = uint32_t(text.end - text.begin);
        m_kept_generation = 0;
    }
    if (keep) {
        m_kept_generation = left;
        m_kept_start = left_start;
        m_kept_limit = left_limit;
    }
}

SearchStatus Regex::search_whole(const SearchText& text, uint32_t start, uint32_t limit)
{
    if (switches_memo(text))
        switch_memo(text);
    const auto length = uint32_t(text.end - text.begin);
    uint32_t from = start;
    uint32_t memo_start = start;
    if (auto known = memo_answer(text, start, limit, from, memo_start))
        return *known;
    if (limit < from)
        return SearchStatus::NoMatch;
    // A regex tried at every position is searched only up to the limit: that spares the attempts
    // past a match found already, which on some lines backtrack for long. The others skip ahead to
    // where their strings lie at a few ns per byte, and one search over the whole rest of the text
    // serves (through the memo) every later start on it, where a bounded one would be repeated.
    const uint32_t range = limit < length && m_tries_every_position ? limit + 1 : length;
    const bool sampling
        = m_cost_samples < kCostSamples && (range == length || range - from >= kMinSampledSpan);
    const auto started
        = sampling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const int r = search_from(text, from, range);
    const SearchStatus status = status_of(r);
    if (sampling) {
        m_cost_ticks += nanos_since(started);
        m_cost_bytes += uint64_t((r >= 0 ? uint32_t(r) : range) - from) + 1;
        if (++m_cost_samples == kCostSamples) {
            m_costly = !m_has_g_anchor && m_cost_ticks > kCostlyNanosPerByte * m_cost_bytes;
            m_nanos_per_byte = double(m_cost_ticks) / double(std::max<uint64_t>(m_cost_bytes, 1));
            // Only for the costliest: one searched beside the set it would be in costs a call, and
            // its own attempts at the positions let through.
            m_wants_start_filter = m_costly && m_nanos_per_byte >= kStartFilterNanosPerByte;
            // A costly regex with a prefilter goes through it: tried only at the positions it allows
            // (when it tells positions), and only on texts that have the words its matches need.
            if (m_costly && m_prefilter_deferred) {
                const syntax::PatternIndex index(m_source);
                m_prefilter = on_heap(LiteralPrefilter::from_pattern(m_source, contained_words()));
                m_prefilter_deferred = false;
            }
            m_positional = m_costly && ((m_prefilter && m_prefilter->positional()) || m_wants_start_filter);
            m_filtered = m_filtered || (m_costly && (m_prefilter || m_wants_start_filter));
            m_costly = m_costly && !m_filtered;
        }
    }
    m_memo_generation = text.generation;
    m_memo_text_bytes = length;
    m_memo_start = memo_start;
    m_memo_limit = range == length ? UINT32_MAX : limit;
    m_memo_status = status;
    if (status == SearchStatus::Match && uint32_t(r) > limit)
        return SearchStatus::NoMatch;
    return status;
}

SearchStatus Regex::search_until(const SearchText& text, uint32_t start, uint32_t limit)
{
    compile();
    if (!m_regex)
        return SearchStatus::NoMatch;
    if (m_filtered)
        return search_filtered(text, start, limit);
    return search_whole(text, start, limit);
}

SearchStatus Regex::search_filtered(const SearchText& text, uint32_t start, uint32_t limit)
{
    if (switches_memo(text))
        switch_memo(text);
    const auto length = uint32_t(text.end - text.begin);
    limit = std::min(limit, length);
    if (m_last_start_generation != text.generation || text.generation == 0) {
        m_last_start_generation = text.generation;
        m_last_start = m_prefilter ? m_prefilter->last_start(text.begin, text.end) : long(length);
    }
    if (!m_positional) {
        // Only a condition on the whole rest of the text: when it holds, Oniguruma searches as usual.
        const bool memo = m_memo_generation == text.generation && m_memo_start <= start;
        if (!memo && long(start) > m_last_start) {
            m_memo_generation = text.generation;
            m_memo_text_bytes = length;
            m_memo_start = start;
            m_memo_limit = UINT32_MAX;
            m_memo_status = SearchStatus::NoMatch;
            return SearchStatus::NoMatch;
        }
        return search_whole(text, start, limit);
    }
    uint32_t from = start;
    uint32_t memo_start = start;
    if (auto known = memo_answer(text, start, limit, from, memo_start))
        return *known;
    m_memo_generation = text.generation;
    m_memo_text_bytes = length;
    m_memo_start = memo_start;
    if (long(from) > m_last_start) {
        m_memo_status = SearchStatus::NoMatch;
        m_memo_limit = UINT32_MAX;
        return SearchStatus::NoMatch;
    }
    const uint32_t last = std::min(limit, uint32_t(m_last_start));
    const char* starts = start_positions(text);
    if (!starts && !(m_prefilter && m_prefilter->positional()))
        return search_rest(text, from, limit); // nothing tells positions in this text
    if (starts) {
        while (from <= last && !starts[from])
            ++from;
    }
    // The density estimate needs the regex's searching cost; those tried only at line starts or
    // rare characters from the first were never timed, and a search from `from` would try every
    // position.
    if (starts && from <= last && m_nanos_per_byte > 0) {
        // An attempt per position costs a call besides the attempt: where most positions are let
        // through, one search from the first is cheaper (though it may go on to the text's end).
        // Told from the positions just ahead, so that each search costs at most that much more.
        const uint32_t ahead = std::min(last, from + kDensityWindow - 1);
        const auto through = uint32_t(std::count_if(
            m_starts.begin() + from, m_starts.begin() + ahead + 1, [](char c) { return c != 0; }));
        const double span = std::min<double>(length - from, kDensityWindow);
        if (double(through) * (kMatchCallNanos + m_nanos_per_byte) > span * m_nanos_per_byte)
            return search_rest(text, from, limit);
    }
    const bool sampling = !m_start_filter_tried && m_attempt_samples < kCostSamples;
    const auto started
        = sampling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    uint32_t stopped = from;
    const std::optional<SearchStatus> attempted = attempt_each(text, from, last, starts, stopped);
    if (sampling) {
        m_attempt_nanos += nanos_since(started);
        if (++m_attempt_samples == kCostSamples
            && m_attempt_nanos >= kCostSamples * kPositionalStartFilterNanos)
            m_wants_start_filter = true;
    }
    if (!attempted)
        return search_rest(text, stopped, limit);
    const SearchStatus status = *attempted;
    m_memo_status = status;
    if (status == SearchStatus::Error)
        m_hit_limit = true;
    if (status == SearchStatus::NoMatch)
        m_memo_limit = last < limit ? UINT32_MAX : limit; // nothing can begin after `last`
    return status;
}

std::optional<SearchStatus> Regex::attempt_each(
    const SearchText& text, uint32_t from, uint32_t last, const char* starts, uint32_t& stopped)
{
    OnigMatchParam* param = match_param(m_hit_limit);
    unsigned attempts = 0;
    for (uint32_t at = from; at <= last; ++at) {
        if (starts && !starts[at])
            continue;
        if (m_prefilter && !m_prefilter->may_match_at(text.begin, text.begin + at, text.end))
            continue;
        if (++attempts > kMaxAttemptsPerSearch) {
            // Where the filters let this many through, an attempt per position may cost more than
            // Oniguruma's own search, which can skip ahead in ways the filters do not know (to a
            // character every match contains): `\d*>` attempted at each digit of a long run of
            // digits rescans the rest of the run each time.
            stopped = at;
            return std::nullopt;
        }
        int r = onig_match_with_param(
            reg(m_regex), text.begin, text.end, text.begin + at, region(m_region), ONIG_OPTION_NONE, param);
        if (r != ONIG_MISMATCH)
            return status_of(r);
    }
    return SearchStatus::NoMatch;
}

bool Regex::make_start_filter()
{
    if (!m_start_filter_tried) {
        m_start_filter_tried = true;
        m_start_filter = StartFilter::from_pattern(m_source);
    }
    return m_start_filter != nullptr;
}

const char* Regex::start_positions(const SearchText& text)
{
    if (m_wants_start_filter && ++m_searches_without_start_filter >= kSearchesBeforeStartFilter) {
        m_wants_start_filter = false;
        make_start_filter();
    }
    if (!m_start_filter)
        return nullptr;
    if (m_starts_generation != text.generation || text.generation == 0) {
        m_starts_generation = text.generation;
        m_starts_known = m_start_filter->scan(text.begin, text.end, m_starts);
    }
    return m_starts_known ? m_starts.data() : nullptr;
}

SearchStatus Regex::search_rest(const SearchText& text, uint32_t from, uint32_t limit)
{
    // The caller has set the memo's text and start: nothing matches between that start and `from`.
    const SearchStatus status = status_of(search_from(text, from, uint32_t(text.end - text.begin)));
    m_memo_status = status;
    m_memo_limit = UINT32_MAX;
    if (status == SearchStatus::Match && uint32_t(match_start()) > limit)
        return SearchStatus::NoMatch;
    return status;
}

int Regex::search_from(const SearchText& text, uint32_t from, uint32_t range)
{
    const int r = onig_search_starts_with_param(reg(m_regex), text.begin, text.end, text.begin + from,
        text.begin + range, region(m_region), ONIG_OPTION_NONE, match_param(m_hit_limit));
    if (status_of(r) == SearchStatus::Error)
        m_hit_limit = true;
    return r;
}

SearchStatus Regex::match_at(const SearchText& text, uint32_t at)
{
    compile();
    if (!m_regex)
        return SearchStatus::NoMatch;
    m_memo_generation = 0; // the region no longer holds the memoised search
    int r = onig_match_with_param(reg(m_regex), text.begin, text.end, text.begin + at, region(m_region),
        ONIG_OPTION_NONE, match_param(m_hit_limit));
    return status_of(r);
}

int Regex::match_start() const { return region(m_region)->beg[0]; }
int Regex::group_count() const { return region(m_region)->num_regs; }
int Regex::group_start(int i) const { return region(m_region)->beg[i]; }
int Regex::group_end(int i) const { return region(m_region)->end[i]; }

void copy_region_groups(const void* opaque, std::vector<CaptureSpan>& out)
{
    const auto* r = static_cast<const OnigRegion*>(opaque);
    out.resize(size_t(r->num_regs));
    for (int i = 0; i < r->num_regs; ++i)
        out[size_t(i)] = { r->beg[i], r->end[i] };
}

RegexSet::RegexSet(const std::vector<Regex*>& regexes)
{
    std::vector<regex_t*> members;
    for (size_t i = 0; i < regexes.size(); ++i) {
        regexes[i]->compile();
        if (regexes[i]->m_regex) {
            members.push_back(reg(regexes[i]->m_regex));
            m_members.push_back(regexes[i]);
            m_index.push_back(int(i));
            m_has_g_anchor = m_has_g_anchor || regexes[i]->m_has_g_anchor;
        }
    }
    if (members.empty())
        return;
    OnigRegSet* set = nullptr;
    if (onig_regset_new(&set, int(members.size()), members.data()) == ONIG_NORMAL) {
        m_set = set;
    } else {
        m_index.clear();
        m_members.clear();
    }
}

void RegexSet::filter_members()
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        Regex* member = m_members[i];
        if (onig_regset_tries_every_position(reg(member->m_regex)) && member->make_start_filter())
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
                onig_regset_set_member_starts(static_cast<OnigRegSet*>(m_set), member, nullptr);
            m_filtered_members.clear();
        }
    }
}

RegexSet::~RegexSet()
{
    auto* set = static_cast<OnigRegSet*>(m_set);
    if (!set)
        return;
    // The set frees its members; they belong to the grammar's regex cache, so take them out first.
    for (int i = onig_regset_number_of_regex(set); i-- > 0;)
        onig_regset_replace(set, i, nullptr);
    onig_regset_free(set);
}

SearchStatus RegexSet::search(const SearchText& text, uint32_t start, Result& result)
{
    result = {};
    auto* set = static_cast<OnigRegSet*>(m_set);
    if (!set)
        return SearchStatus::NoMatch;
    if (!m_has_g_anchor && m_memo_generation == text.generation && m_memo_start <= start
        && (m_memo_status == SearchStatus::NoMatch
            || (m_memo_status == SearchStatus::Match && uint32_t(m_memo.start) >= start))) {
        result = m_memo;
        return m_memo_status;
    }
    m_memo_generation = 0;
    thread_local std::vector<OnigMatchParam*> params;
    params.assign(m_index.size(), match_param(m_hit_limit));
    const bool timed = (m_filters == MemberFilters::Sampling && ++m_searches > kSetSearchesBeforeTiming)
        || m_filters == MemberFilters::Trial;
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // The positions are the members' own per text, so they are handed over anew for each search.
    const bool filtered = use_member_filters(text);
    for (auto [member, regex] : m_filtered_members) {
        const char* starts = filtered ? regex->start_positions(text) : nullptr;
        onig_regset_set_member_starts(set, member, reinterpret_cast<const OnigUChar*>(starts));
    }
    int position = 0;
    int r = onig_regset_search_with_param(set, text.begin, text.end, text.begin + start, text.end,
        ONIG_REGSET_POSITION_LEAD, ONIG_OPTION_NONE, params.data(), &position);
    if (timed) {
        const auto nanos = nanos_since(started);
        time_search(filtered, nanos, uint64_t((r >= 0 ? position : text.end - text.begin) - start) + 1);
    }
    if (r >= 0 || r == ONIG_MISMATCH) {
        if (r >= 0) {
            result.index = m_index[size_t(r)];
            result.start = position;
            result.region = onig_regset_get_region(set, r);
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
