// The Oniguruma layer under the regexes: compile errors as messages, retry limits that turn a
// runaway search into a failure, groups kept by searches and left alone by finds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textmate/regex/pattern.h"
#include "textmate/regex/regex_source.h"
#include "textmate/regex/search_text.h"

using namespace generator::textmate;

namespace {

const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(CompiledPattern, CompilesOrSaysWhy)
{
    struct Case {
        const char* pattern;
        CompiledPattern::Case letter_case;
        const char* text;
        int found; // match start, or kPatternMismatch
        const char* error; // when the pattern does not compile
    };
    const std::vector<Case> cases = {
        { "b+", CompiledPattern::Case::Sensitive, "aabbb", 2, "" },
        { "B+", CompiledPattern::Case::Sensitive, "aabbb", kPatternMismatch, "" },
        { "B+", CompiledPattern::Case::Insensitive, "aabbb", 2, "" },
        // Plain groups stay numbered beside named ones (\1 would be refused otherwise).
        { "(?<n>a)(b)\\2", CompiledPattern::Case::Sensitive, "xabb", 1, "" },
        { "a(b", CompiledPattern::Case::Sensitive, "", 0, "end pattern with unmatched parenthesis" },
        { "[z-a]", CompiledPattern::Case::Sensitive, "", 0, "empty range in char class" },
    };
    const MatchLimits limits(100'000, 100'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string error;
        CompiledPattern pattern = CompiledPattern::compile(c.pattern, error, c.letter_case);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(pattern.valid(), *c.error == '\0');
        if (!pattern.valid())
            continue;
        const std::string text = c.text;
        const auto* begin = bytes(text);
        const auto* end = begin + text.size();
        EXPECT_EQ(pattern.search(begin, end, begin, end, limits), c.found);
        EXPECT_EQ(pattern.find(begin, end, limits) >= 0, c.found >= 0);
    }
}

TEST(CompiledPattern, RetryLimitsEndARunawaySearch)
{
    std::string error;
    CompiledPattern pattern = CompiledPattern::compile("(a|aa)+$", error);
    ASSERT_TRUE(pattern.valid()) << error;
    const std::string text = std::string(40, 'a') + "b";
    const auto* begin = bytes(text);
    const auto* end = begin + text.size();
    const MatchLimits tight(1'000, 1'000);
    const MatchLimits generous(100'000'000, 100'000'000);
    EXPECT_EQ(status_of(pattern.search(begin, end, begin, end, tight)), SearchStatus::Error);
    EXPECT_EQ(status_of(pattern.find(begin, end, tight)), SearchStatus::Error);
    // The same search within reach of an answer when the limits allow it: a short text.
    const std::string short_text = "aaaab";
    const auto* short_begin = bytes(short_text);
    EXPECT_EQ(status_of(pattern.search(short_begin, short_begin + short_text.size(), short_begin,
                  short_begin + short_text.size(), generous)),
        SearchStatus::NoMatch);
}

TEST(CompiledPattern, SearchesKeepGroupsAndFindsLeaveThem)
{
    std::string error;
    CompiledPattern pattern = CompiledPattern::compile("(x)(y)?", error);
    ASSERT_TRUE(pattern.valid()) << error;
    const MatchLimits limits(100'000, 100'000);
    const std::string text = "..x..xy";
    const auto* begin = bytes(text);
    const auto* end = begin + text.size();
    ASSERT_EQ(pattern.search(begin, end, begin + 3, end, limits), 5);
    const std::string other = "x";
    EXPECT_GE(pattern.find(bytes(other), bytes(other) + 1, limits), 0);
    EXPECT_EQ(pattern.match_start(), 5);
    std::vector<CaptureSpan> groups;
    copy_region_groups(pattern.groups(), groups);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].start, 5);
    EXPECT_EQ(groups[0].end, 7);
    EXPECT_EQ(groups[2].start, 6);
    // A match attempt at one position: the length; the groups then hold it.
    ASSERT_EQ(pattern.match(begin, end, begin + 2, limits), 1);
    EXPECT_EQ(pattern.match_start(), 2);
    copy_region_groups(pattern.groups(), groups);
    EXPECT_EQ(groups[2].start, -1);
    EXPECT_EQ(pattern.match(begin, end, begin + 1, limits), kPatternMismatch);
}

} // namespace
