/*
 * Compiles a pattern into an Oniguruma regex and runs searches on it, handing results back through
 * one region per object that each run overwrites. The constructor sets up the library, then
 * compiles; a search first tries to answer from the region left by the previous one, and otherwise
 * runs the engine under the calling thread's retry limits and records the outcome. The group
 * accessors read that same region, so they must follow a Match and precede the next run.
 */
#include "textmate/regex.h"

#include <mutex>
#include <oniguruma.h>

namespace generator::textmate {

namespace {
    regex_t* reg(void* p) { return static_cast<regex_t*>(p); }
    OnigRegion* region(void* p) { return static_cast<OnigRegion*>(p); }
} // namespace

void ensure_oniguruma_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
        onig_initialize(encodings, 1);
    });
}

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
{
    ensure_oniguruma_initialised();
    // Looks for the two characters anywhere, so an escaped backslash followed by G also counts;
    // that merely costs the memo, not correctness.
    m_has_g_anchor = source.find("\\G") != std::string_view::npos;
    OnigErrorInfo info;
    auto* pattern = reinterpret_cast<const OnigUChar*>(source.data());
    // CAPTURE_GROUP keeps plain groups numbered when a grammar also uses named groups; the syntax is
    // named explicitly because ONIG_SYNTAX_DEFAULT is a mutable global.
    regex_t* compiled = nullptr;
    int r = onig_new(&compiled, pattern, pattern + source.size(), ONIG_OPTION_CAPTURE_GROUP,
        ONIG_ENCODING_UTF8, ONIG_SYNTAX_ONIGURUMA, &info);
    // On failure both pointers stay null: searches then report NoMatch, and the group accessors,
    // which dereference the region, must not be called.
    if (r != ONIG_NORMAL) {
        OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(message, r, &info);
        m_error = reinterpret_cast<const char*>(message);
        return;
    }
    m_regex = compiled;
    m_region = onig_region_new();
}

Regex::~Regex()
{
    // The 1 frees the region struct itself as well as its arrays.
    if (m_region)
        onig_region_free(region(m_region), 1);
    if (m_regex)
        onig_free(reg(m_regex));
}

SearchStatus Regex::search(const SearchText& text, uint32_t start)
{
    if (!m_regex)
        return SearchStatus::NoMatch;
    // Say a search from 3 matched at 10: a call from 7 reuses it, while one from 12 runs the
    // engine again. Had it found nothing from 3, 7 and 12 would both return NoMatch at once.
    // Generation 0 marks an empty memo, so texts must carry a nonzero one.
    if (!m_has_g_anchor && m_memo_generation == text.generation && m_memo_start <= start) {
        if (m_memo_status != SearchStatus::Match)
            return m_memo_status;
        if (uint32_t(region(m_region)->beg[0]) >= start)
            return SearchStatus::Match;
    }
    // No range restriction: Oniguruma applies a range to where its optimiser's anchor string lies,
    // not to where the match starts.
    int r = onig_search_with_param(reg(m_regex), text.begin, text.end, text.begin + start, text.end,
        region(m_region), ONIG_OPTION_NONE, match_param(m_hit_limit));
    SearchStatus status = r >= 0 ? SearchStatus::Match
        : r == ONIG_MISMATCH     ? SearchStatus::NoMatch
                                 : SearchStatus::Error;
    // The memo keeps the error too, so later starts on this text return it without another costly
    // run.
    if (status == SearchStatus::Error)
        m_hit_limit = true;
    m_memo_generation = text.generation;
    m_memo_start = start;
    m_memo_status = status;
    return status;
}

SearchStatus Regex::match_at(const SearchText& text, uint32_t at)
{
    if (!m_regex)
        return SearchStatus::NoMatch;
    m_memo_generation = 0; // the region no longer holds the memoised search
    int r = onig_match_with_param(reg(m_regex), text.begin, text.end, text.begin + at, region(m_region),
        ONIG_OPTION_NONE, match_param(m_hit_limit));
    // Here r is the matched length, so 0 is a successful empty match.
    return r >= 0 ? SearchStatus::Match : r == ONIG_MISMATCH ? SearchStatus::NoMatch : SearchStatus::Error;
}

int Regex::match_start() const { return region(m_region)->beg[0]; }
int Regex::group_count() const { return region(m_region)->num_regs; }
int Regex::group_start(int i) const { return region(m_region)->beg[i]; }
int Regex::group_end(int i) const { return region(m_region)->end[i]; }

} // namespace generator::textmate
