// Searches whose match stack outgrows the first one: Oniguruma's first stack lives in the caller's
// frame (shared by the members of a set) and moves to the heap when it grows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textmate/regex.h"

using namespace generator::textmate;

namespace {

uint64_t next_generation()
{
    static uint64_t generation = 1'000'000;
    return ++generation;
}

SearchText text_of(const std::string& text)
{
    auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    return { begin, begin + text.size(), next_generation() };
}

std::string repeat(const std::string& unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// Each (?:a|b) iteration leaves a backtracking entry: hundreds of them, against a first stack of
// 160 entries.
const std::string kDeep = "((?:a|b)*)c";
const std::string kRun = repeat("ab", 300);

struct Case {
    const char* name;
    std::string text;
    int start; // -1: no match
    int group_end; // end of group 1
};

std::vector<Case> cases()
{
    return {
        { "grows and matches at once", kRun + "c", 0, 600 },
        // Every start in the first run fails after growing; the stack grown on the heap then
        // serves the later starts.
        { "grows, fails, matches later", kRun + " " + kRun + "c", 601, 1201 },
        { "grows and never matches", kRun + " " + kRun, -1, -1 },
        { "short", "abc", 0, 2 },
    };
}

} // namespace

TEST(RegexDeepStack, SearchMatchAndSetAgreeWhereTheStackGrows)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Regex regex(kDeep);
        ASSERT_TRUE(regex.valid()) << regex.error();
        const SearchText text = text_of(c.text);
        const SearchStatus status = regex.search(text, 0);
        ASSERT_NE(status, SearchStatus::Error);
        EXPECT_EQ(status == SearchStatus::Match ? regex.match_start() : -1, c.start);
        if (status == SearchStatus::Match) {
            std::vector<CaptureSpan> groups;
            copy_region_groups(regex.last_region(), groups);
            ASSERT_GE(groups.size(), 2u);
            EXPECT_EQ(groups[1].start, c.start);
            EXPECT_EQ(groups[1].end, c.group_end);
        }

        // One attempt exactly where the match begins (or at 0 when there is none).
        Regex at_once(kDeep);
        const SearchStatus attempt = at_once.match_at(text_of(c.text), uint32_t(c.start < 0 ? 0 : c.start));
        EXPECT_EQ(attempt, c.start < 0 ? SearchStatus::NoMatch : SearchStatus::Match);

        // In a set, the deep regex shares the first stack with members tried before and after it
        // at every position.
        Regex before("x+y"), deep(kDeep), after("(?:[ab]{2})+c");
        RegexSet set({ &before, &deep, &after });
        RegexSet::Result r;
        const SearchStatus in_set = set.search(text_of(c.text), 0, r);
        ASSERT_NE(in_set, SearchStatus::Error);
        EXPECT_EQ(in_set == SearchStatus::Match ? r.start : -1, c.start);
        if (in_set == SearchStatus::Match) {
            EXPECT_EQ(r.index, 1);
            std::vector<CaptureSpan> groups;
            copy_region_groups(r.region, groups);
            ASSERT_GE(groups.size(), 2u);
            EXPECT_EQ(groups[1].end, c.group_end);
        }
    }
}
