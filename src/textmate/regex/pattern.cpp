/*
 * Wraps Oniguruma's regexes, regions and match parameters in owning pointers to void, each with a
 * deleter that casts back to the real type. Compiling yields a regex together with one region,
 * which search and match overwrite on every call, so groups must be read before the next call and
 * a pattern used that way cannot be shared between threads. The limits travel separately and are
 * passed to each call.
 */
#include "textmate/regex/pattern.h"

#include "textmate/regex/regex_source.h"

#include <mutex>
#include <oniguruma.h>

namespace generator::textmate {

void ensure_oniguruma_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
        onig_initialize(encodings, 1);
    });
}

MatchLimits::MatchLimits(unsigned long in_match, unsigned long in_search)
    : m_param(onig_new_match_param())
{
    auto* param = static_cast<OnigMatchParam*>(m_param.get());
    // The constructor reports nothing: the null parameter stays, and each search, find or match
    // given it returns ONIGERR_MEMORY.
    if (!param)
        return;
    onig_initialize_match_param(param);
    // The first limit bounds the backtracking of one attempt at one position, the second the total
    // over all positions a search tries.
    onig_set_retry_limit_in_match_of_match_param(param, in_match);
    onig_set_retry_limit_in_search_of_match_param(param, in_search);
}

void MatchLimits::FreeMatchParam::operator()(void* param) const
{
    onig_free_match_param(static_cast<OnigMatchParam*>(param));
}

// The header spells the value out because it does not include oniguruma.h; this breaks the build
// if the two ever differ.
static_assert(kPatternMismatch == ONIG_MISMATCH);

void CompiledPattern::FreeRegex::operator()(void* regex) const { onig_free(static_cast<regex_t*>(regex)); }

void CompiledPattern::FreeRegion::operator()(void* region) const
{
    // The 1 frees the region itself as well as its arrays; with 0 the struct would leak.
    onig_region_free(static_cast<OnigRegion*>(region), 1);
}

CompiledPattern CompiledPattern::compile(std::string_view pattern, std::string& error, Case letter_case)
{
    ensure_oniguruma_initialised();
    CompiledPattern compiled;
    OnigErrorInfo info;
    regex_t* regex = nullptr;
    // CAPTURE_GROUP keeps plain groups numbered when a grammar also uses named groups; the syntax is
    // named explicitly because ONIG_SYNTAX_DEFAULT is a mutable global.
    const OnigOptionType options
        = ONIG_OPTION_CAPTURE_GROUP | (letter_case == Case::Insensitive ? ONIG_OPTION_IGNORECASE : 0);
    const auto* text = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int r = onig_new(
        &regex, text, text + pattern.size(), options, ONIG_ENCODING_UTF8, ONIG_SYNTAX_ONIGURUMA, &info);
    if (r != ONIG_NORMAL) {
        OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(message, r, &info);
        error = reinterpret_cast<const char*>(message);
        // The regex is still null here, so valid() is false, and error holds the reason. On
        // success error is not touched.
        return compiled;
    }
    compiled.m_regex.reset(regex);
    compiled.m_region.reset(onig_region_new());
    if (!compiled.m_region) {
        error = "out of memory";
        // Dropping the regex makes valid() false, so a valid pattern has a region and search and
        // match can use it unchecked.
        compiled.m_regex.reset();
        return compiled;
    }
    compiled.m_tries_every_position = onig_regset_tries_every_position(regex) != 0;
    return compiled;
}

int CompiledPattern::search(const unsigned char* begin, const unsigned char* end, const unsigned char* from,
    const unsigned char* range, const MatchLimits& limits)
{
    if (!limits.m_param)
        return ONIGERR_MEMORY;
    auto* groups = static_cast<OnigRegion*>(m_region.get());
    const int r = onig_search_starts_with_param(static_cast<regex_t*>(m_regex.get()), begin, end, from, range,
        groups, ONIG_OPTION_NONE, static_cast<OnigMatchParam*>(limits.m_param.get()));
    if (r >= 0)
        m_match_start = groups->beg[0];
    return r;
}

int CompiledPattern::find(
    const unsigned char* begin, const unsigned char* end, const MatchLimits& limits) const
{
    if (!limits.m_param)
        return ONIGERR_MEMORY;
    // With a null region and no member written, concurrent calls do not disturb each other or the
    // groups of an earlier search.
    return onig_search_with_param(static_cast<regex_t*>(m_regex.get()), begin, end, begin, end, nullptr,
        ONIG_OPTION_NONE, static_cast<OnigMatchParam*>(limits.m_param.get()));
}

int CompiledPattern::match(
    const unsigned char* begin, const unsigned char* end, const unsigned char* at, const MatchLimits& limits)
{
    if (!limits.m_param)
        return ONIGERR_MEMORY;
    auto* groups = static_cast<OnigRegion*>(m_region.get());
    const int r = onig_match_with_param(static_cast<regex_t*>(m_regex.get()), begin, end, at, groups,
        ONIG_OPTION_NONE, static_cast<OnigMatchParam*>(limits.m_param.get()));
    // Here r is the match's length, so the start has to come from group 0. After a mismatch or
    // failure m_match_start keeps its earlier value.
    if (r >= 0)
        m_match_start = groups->beg[0];
    return r;
}

void copy_region_groups(const void* groups, std::vector<CaptureSpan>& out)
{
    const auto* r = static_cast<const OnigRegion*>(groups);
    // num_regs counts group 0, the whole match, so a pattern with two groups gives three spans.
    out.resize(size_t(r->num_regs));
    for (int i = 0; i < r->num_regs; ++i)
        out[size_t(i)] = { r->beg[i], r->end[i] };
}

} // namespace generator::textmate
