#include "textmate/regex.h"

#include <mutex>

namespace generator::textmate {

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
        MatchParam()
            : param(onig_new_match_param())
        {
            onig_initialize_match_param(param);
            onig_set_retry_limit_in_match_of_match_param(param, kRetryLimitInMatch);
            onig_set_retry_limit_in_search_of_match_param(param, kRetryLimitInSearch);
        }
        ~MatchParam() { onig_free_match_param(param); }
    };

    OnigMatchParam* match_param()
    {
        // Read-only after construction; one per thread keeps it free of any sharing question.
        thread_local MatchParam param;
        return param.param;
    }

} // namespace

Regex::Regex(std::string_view source)
{
    ensure_oniguruma_initialised();
    m_has_g_anchor = source.find("\\G") != std::string_view::npos;
    OnigErrorInfo info;
    auto* pattern = reinterpret_cast<const OnigUChar*>(source.data());
    // CAPTURE_GROUP keeps plain groups numbered when a grammar also uses named groups; the syntax is
    // named explicitly because ONIG_SYNTAX_DEFAULT is a mutable global.
    int r = onig_new(&m_regex, pattern, pattern + source.size(), ONIG_OPTION_CAPTURE_GROUP,
        ONIG_ENCODING_UTF8, ONIG_SYNTAX_ONIGURUMA, &info);
    if (r != ONIG_NORMAL) {
        OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(message, r, &info);
        m_error = reinterpret_cast<const char*>(message);
        m_regex = nullptr;
        return;
    }
    m_region = onig_region_new();
}

Regex::~Regex()
{
    if (m_region)
        onig_region_free(m_region, 1);
    if (m_regex)
        onig_free(m_regex);
}

SearchStatus Regex::search(const SearchText& text, uint32_t start)
{
    if (!m_regex)
        return SearchStatus::NoMatch;
    if (!m_has_g_anchor && m_memo_generation == text.generation && m_memo_start <= start) {
        if (m_memo_status != SearchStatus::Match)
            return m_memo_status;
        if (uint32_t(m_region->beg[0]) >= start)
            return SearchStatus::Match;
    }
    int r = onig_search_with_param(m_regex, text.begin, text.end, text.begin + start, text.end, m_region,
        ONIG_OPTION_NONE, match_param());
    SearchStatus status = r >= 0 ? SearchStatus::Match
        : r == ONIG_MISMATCH     ? SearchStatus::NoMatch
                                 : SearchStatus::Error;
    m_memo_generation = text.generation;
    m_memo_start = start;
    m_memo_status = status;
    return status;
}

} // namespace generator::textmate
