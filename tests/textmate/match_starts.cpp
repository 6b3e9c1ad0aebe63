/*
 * Lists where Oniguruma itself finds a pattern in each text, by compiling the pattern once and
 * then searching every text repeatedly from just past the last match start.
 */
#include "match_starts.h"

#include <oniguruma.h>

#include "textmate/regex.h"

std::vector<std::vector<int>> oniguruma_match_starts(
    const std::string& pattern, const std::vector<std::string>& texts)
{
    generator::textmate::ensure_oniguruma_initialised();
    std::vector<std::vector<int>> starts(texts.size());
    regex_t* regex = nullptr;
    OnigErrorInfo info;
    auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    if (onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
            ONIG_SYNTAX_ONIGURUMA, &info)
        != ONIG_NORMAL)
        return starts;
    OnigRegion* region = onig_region_new();
    for (size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = texts[t];
        auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
        auto* end = begin + text.size();
        // The bound includes the end, so a pattern that can match nothing is still tried there,
        // even in an empty text. The whole text stays the subject, so lookbehinds see what
        // precedes the starting point.
        for (const OnigUChar* from = begin; from <= end;) {
            const int at = onig_search(regex, begin, end, from, end, region, ONIG_OPTION_NONE);
            if (at < 0)
                break;
            starts[t].push_back(at);
            from = begin + at + 1;
            while (from < end && (*from & 0xC0) == 0x80)
                ++from;
        }
    }
    onig_region_free(region, 1);
    onig_free(regex);
    return starts;
}
