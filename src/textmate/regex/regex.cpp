#include "textmate/regex/regex.h"

#include "textmate/regex/empty_alternatives.h"
#include "textmate/regex/known_words.h"
#include "textmate/regex/lookbehind_rewrite.h"
#include "textmate/regex/regex_syntax.h"
#include "textmate/regex/word_list_factoring.h"
#include "util/cpus_allowed.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace generator::textmate {

namespace {
    // Positions the filters let through that one search attempts before it leaves the rest of the
    // text to one Oniguruma search.
    constexpr unsigned kMaxAttemptsPerSearch = 64;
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

    std::unique_ptr<LiteralPrefilter> on_heap(std::optional<LiteralPrefilter>&& filter)
    {
        return filter ? std::make_unique<LiteralPrefilter>(std::move(*filter)) : nullptr;
    }
} // namespace

unsigned hardware_threads() { return util::cpus_allowed(); }

const MatchLimits& retry_limits(bool tight)
{
    // Read-only after construction; one per thread keeps them free of any sharing question.
    thread_local MatchLimits normal_limits(kRetryLimitInMatch, kRetryLimitInSearch);
    thread_local MatchLimits tight_limits(kTightRetryLimitInMatch, kTightRetryLimitInSearch);
    return tight ? tight_limits : normal_limits;
}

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
    m_words.known = true;
    m_words.words = contained_words_of(m_source, m_words.case_insensitive);
}

namespace {

    enum Claim : int { kUnclaimed, kClaimed, kCompiledEarly };

    // The pattern compiled after the rewrites that speed it up (the original when a rewrite does not
    // compile); an empty pattern and the message on error.
    CompiledPattern compile_pattern(const std::string& source, std::string& error)
    {
        const std::string unfolded
            = collapse_empty_alternatives(unfold_lookbehinds(factor_word_list(source)));
        CompiledPattern compiled = CompiledPattern::compile(unfolded, error);
        if (!compiled.valid() && unfolded != source) {
            error.clear();
            compiled = CompiledPattern::compile(source, error); // the original's own error (or success)
        }
        return compiled;
    }

} // namespace

void Regex::compile_early(Regex& regex) noexcept
{
    int unclaimed = kUnclaimed;
    if (!regex.m_early.claim.compare_exchange_strong(unclaimed, kClaimed, std::memory_order_acq_rel))
        return;
    try {
        const syntax::PatternIndex index(regex.m_source);
        regex.m_early.pattern = compile_pattern(regex.m_source, regex.m_early.error);
        if (regex.m_early.pattern.valid()) {
            bool case_insensitive = false;
            regex.m_early.prefilter = on_heap(LiteralPrefilter::from_pattern(regex.m_source,
                contained_words_of(regex.m_source, case_insensitive),
                LiteralPrefilter::Build::WhenUsedAtOnce));
        }
    } catch (...) {
        // Out of memory: the regex then never matches, or goes without a prefilter.
        regex.m_early.prefilter.reset();
    }
    regex.m_early.claim.store(kCompiledEarly, std::memory_order_release);
    regex.m_early.claim.notify_all();
}

void Regex::compile()
{
    m_compiled = true;
    // For the rewrites before compiling and for the prefilter after.
    const syntax::PatternIndex index(m_source);
    std::unique_ptr<LiteralPrefilter> prefilter;
    bool own = false;
    int unclaimed = kUnclaimed;
    if (m_early.claim.compare_exchange_strong(unclaimed, kClaimed, std::memory_order_acq_rel)) {
        m_pattern = compile_pattern(m_source, m_error);
        own = true;
    } else {
        // A helper has it: wait until it is done and take its result.
        m_early.claim.wait(kClaimed, std::memory_order_acquire);
        m_pattern = std::move(m_early.pattern);
        m_error = std::move(m_early.error);
        prefilter = std::move(m_early.prefilter);
    }
    if (!m_pattern.valid())
        return;
    if (own) {
        prefilter = on_heap(LiteralPrefilter::from_pattern(
            m_source, contained_words(), LiteralPrefilter::Build::WhenUsedAtOnce));
    }
    m_filters.compiled(std::move(prefilter));
}

SearchStatus Regex::search(const SearchText& text, uint32_t start)
{
    return search_until(text, start, UINT32_MAX);
}

SearchStatus Regex::search_whole(const SearchText& text, uint32_t start, uint32_t limit)
{
    switch_memo(text);
    const auto length = uint32_t(text.end - text.begin);
    uint32_t from = start;
    uint32_t memo_start = start;
    if (!m_has_g_anchor) {
        if (auto known = m_memo.answer(text, start, limit, m_pattern, from, memo_start))
            return *known;
    }
    if (limit < from)
        return SearchStatus::NoMatch;
    // A regex tried at every position is searched only up to the limit: that spares the attempts
    // past a match found already, which on some lines backtrack for long. The others skip ahead to
    // where their strings lie at a few ns per byte, and one search over the whole rest of the text
    // serves (through the memo) every later start on it, where a bounded one would be repeated.
    const uint32_t range = limit < length && m_pattern.tries_every_position() ? limit + 1 : length;
    const bool sampling = m_filters.samples_search(from, range, length);
    const auto started
        = sampling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const int r = search_from(text, from, range);
    const SearchStatus status = status_of(r);
    if (sampling) {
        const uint64_t bytes = uint64_t((r >= 0 ? uint32_t(r) : range) - from) + 1;
        if (m_filters.sample_search(nanos_since(started), bytes, m_has_g_anchor)) {
            std::unique_ptr<LiteralPrefilter> deferred;
            if (m_filters.needs_prefilter()) {
                const syntax::PatternIndex index(m_source);
                deferred = on_heap(LiteralPrefilter::from_pattern(m_source, contained_words()));
            }
            m_filters.classify(std::move(deferred));
        }
    }
    m_memo.begin(text, memo_start);
    m_memo.end(status, range == length ? UINT32_MAX : limit);
    if (status == SearchStatus::Match && uint32_t(r) > limit)
        return SearchStatus::NoMatch;
    return status;
}

SearchStatus Regex::search_until(const SearchText& text, uint32_t start, uint32_t limit)
{
    ensure_compiled();
    if (!m_pattern.valid())
        return SearchStatus::NoMatch;
    if (m_filters.filtered())
        return search_filtered(text, start, limit);
    return search_whole(text, start, limit);
}

SearchStatus Regex::search_filtered(const SearchText& text, uint32_t start, uint32_t limit)
{
    switch_memo(text);
    const auto length = uint32_t(text.end - text.begin);
    limit = std::min(limit, length);
    const long last_start = m_filters.last_start(text);
    if (!m_filters.positional()) {
        // Only a condition on the whole rest of the text: when it holds, Oniguruma searches as usual.
        if (!m_memo.holds(text, start) && long(start) > last_start) {
            m_memo.begin(text, start);
            m_memo.end(SearchStatus::NoMatch);
            return SearchStatus::NoMatch;
        }
        return search_whole(text, start, limit);
    }
    uint32_t from = start;
    uint32_t memo_start = start;
    if (!m_has_g_anchor) {
        if (auto known = m_memo.answer(text, start, limit, m_pattern, from, memo_start))
            return *known;
    }
    m_memo.begin(text, memo_start);
    if (long(from) > last_start) {
        m_memo.end(SearchStatus::NoMatch);
        return SearchStatus::NoMatch;
    }
    const uint32_t last = std::min(limit, uint32_t(last_start));
    const char* starts = start_positions(text);
    const LiteralPrefilter* prefilter = m_filters.prefilter();
    if (!starts && !(prefilter && prefilter->positional()))
        return search_rest(text, from, limit); // nothing tells positions in this text
    if (starts) {
        while (from <= last && !starts[from])
            ++from;
    }
    // The density estimate needs the regex's searching cost; those tried only at line starts or
    // rare characters from the first were never timed, and a search from `from` would try every
    // position.
    const double nanos_per_byte = m_filters.nanos_per_byte();
    if (starts && from <= last && nanos_per_byte > 0) {
        // An attempt per position costs a call besides the attempt: where most positions are let
        // through, one search from the first is cheaper (though it may go on to the text's end).
        // Told from the positions just ahead, so that each search costs at most that much more.
        const uint32_t ahead = std::min(last, from + kDensityWindow - 1);
        const auto through
            = uint32_t(std::count_if(starts + from, starts + ahead + 1, [](char c) { return c != 0; }));
        const double span = std::min<double>(length - from, kDensityWindow);
        if (double(through) * (kMatchCallNanos + nanos_per_byte) > span * nanos_per_byte)
            return search_rest(text, from, limit);
    }
    const bool sampling = m_filters.samples_attempts();
    const auto started
        = sampling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    uint32_t stopped = from;
    const std::optional<SearchStatus> attempted = attempt_each(text, from, last, starts, stopped);
    if (sampling)
        m_filters.sample_attempts(nanos_since(started));
    if (!attempted)
        return search_rest(text, stopped, limit);
    const SearchStatus status = *attempted;
    m_memo.set_status(status);
    if (status == SearchStatus::Error)
        m_hit_limit = true;
    if (status == SearchStatus::NoMatch)
        m_memo.set_limit(last < limit ? UINT32_MAX : limit); // nothing can begin after `last`
    return status;
}

std::optional<SearchStatus> Regex::attempt_each(
    const SearchText& text, uint32_t from, uint32_t last, const char* starts, uint32_t& stopped)
{
    const MatchLimits& match_limits = limits();
    const LiteralPrefilter* prefilter = m_filters.prefilter();
    unsigned attempts = 0;
    for (uint32_t at = from; at <= last; ++at) {
        if (starts && !starts[at])
            continue;
        if (prefilter && !prefilter->may_match_at(text.begin, text.begin + at, text.end))
            continue;
        if (++attempts > kMaxAttemptsPerSearch) {
            // Where the filters let this many through, an attempt per position may cost more than
            // Oniguruma's own search, which can skip ahead in ways the filters do not know (to a
            // character every match contains): `\d*>` attempted at each digit of a long run of
            // digits rescans the rest of the run each time.
            stopped = at;
            return std::nullopt;
        }
        const int r = m_pattern.match(text.begin, text.end, text.begin + at, match_limits);
        if (r != kPatternMismatch)
            return status_of(r);
    }
    return SearchStatus::NoMatch;
}

SearchStatus Regex::search_rest(const SearchText& text, uint32_t from, uint32_t limit)
{
    // The caller has begun the memo's text and start: nothing matches between that start and `from`.
    const SearchStatus status = status_of(search_from(text, from, uint32_t(text.end - text.begin)));
    m_memo.end(status);
    if (status == SearchStatus::Match && uint32_t(match_start()) > limit)
        return SearchStatus::NoMatch;
    return status;
}

int Regex::search_from(const SearchText& text, uint32_t from, uint32_t range)
{
    const int r = m_pattern.search(text.begin, text.end, text.begin + from, text.begin + range, limits());
    if (status_of(r) == SearchStatus::Error)
        m_hit_limit = true;
    return r;
}

SearchStatus Regex::match_at(const SearchText& text, uint32_t at)
{
    ensure_compiled();
    if (!m_pattern.valid())
        return SearchStatus::NoMatch;
    m_memo.forget(); // the groups no longer hold the memoised search
    return status_of(m_pattern.match(text.begin, text.end, text.begin + at, limits()));
}

} // namespace generator::textmate
