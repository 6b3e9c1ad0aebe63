// Searches whose match stack outgrows the first one: Oniguruma's first stack lives in the caller's
// frame (shared by the members of a set) and moves to the heap when it grows. Regex sets whose
// members are tried only where their start filters let matches begin. Searches bounded in where
// matches begin; filtered searches that leave the rest of a text to one search. Character classes
// that name Unicode properties.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pattern_probes.h"
#include "textmate/regex/regex.h"
#include "textmate/regex/regex_set.h"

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

namespace {

std::vector<char> allowed_at(size_t size, std::vector<size_t> offsets)
{
    std::vector<char> starts(size + 1, 0);
    for (size_t o : offsets)
        starts[o] = 1;
    return starts;
}

} // namespace

TEST(RegexSetMemberStarts, PositionsRuledOutAreNotTried)
{
    const std::string far = std::string(600, '-'); // long texts take the set's other search loop
    struct StartsCase {
        const char* name;
        std::vector<std::string> patterns;
        std::string text;
        std::vector<std::vector<char>> starts;
        std::pair<int, int> winner;
    };
    const std::vector<StartsCase> cases = {
        { "no starts given", { "b", "a" }, "xab", {}, { 1, 1 } },
        { "the earliest ruled out", { "b", "a" }, "xab", { {}, allowed_at(3, { 0, 2, 3 }) }, { 0, 2 } },
        { "a later one let through", { "a" }, "aaaa", { allowed_at(4, { 2 }) }, { 0, 2 } },
        { "all ruled out", { "a" }, "aaaa", { allowed_at(4, {}) }, { -1, -1 } },
        // A member with no start optimisation, tried at every position.
        { "zero-width alternatives", { "(?:\\s*|(?=\\W))(x)" }, "x x", { allowed_at(3, { 2 }) }, { 0, 2 } },
        // Every member skips ahead with its string: a ruled-out position must still move on.
        { "long text", { "a", "b" }, far + "a" + far + "ab",
            { allowed_at(2 * far.size() + 3, { 2 * far.size() + 1 }), allowed_at(2 * far.size() + 3, {}) },
            { 0, int(2 * far.size() + 1) } },
    };
    for (const StartsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regex_set_search_with_starts(c.patterns, c.text, c.starts), c.winner);
    }
}

// Costly members searched together over many texts, long enough for the set to time itself and
// try its members' start filters: it must find what the members find one by one.
TEST(RegexSetMemberStarts, SetFindsWhatItsMembersFind)
{
    const std::vector<std::string> sources = {
        "(?:(?:\\s*+/\\*(?:[^*]|\\*(?!/))*\\*/"
        "\\s*+)+|\\s++|(?<=\\W)|(?=\\W)|^)(?:unsigned|signed|long)\\s+(\\w+)",
        "((?:\\w+\\s*::\\s*)*)(\\w+)\\s*(\\()",
        "(?:\\s++|(?<=\\W)|(?=\\W)|^)(return|throw)(?!\\w)",
        ";",
    };
    std::vector<std::string> lines;
    const std::vector<std::string> pieces = { "  unsigned   count = 0", "ns::call(x, y)", "  return value",
        "/* note */ long total", "int x", " a::b::c", "throw;", "    ", "f(g(h()))" };
    for (size_t i = 0; i < 400; ++i)
        lines.push_back(pieces[i % pieces.size()] + " " + pieces[(i * 7 + 3) % pieces.size()] + "\n");
    std::vector<std::unique_ptr<Regex>> alone, members;
    std::vector<Regex*> pointers;
    for (const std::string& source : sources) {
        alone.push_back(std::make_unique<Regex>(source));
        members.push_back(std::make_unique<Regex>(source));
        pointers.push_back(members.back().get());
    }
    RegexSet set(pointers);
    for (const std::string& line : lines) {
        const SearchText text = text_of(line);
        for (uint32_t start = 0; start < line.size(); start += 5) {
            int best = -1, best_start = -1;
            for (size_t i = 0; i < alone.size(); ++i) {
                if (alone[i]->search(text, start) == SearchStatus::Match
                    && (best < 0 || alone[i]->match_start() < best_start)) {
                    best = int(i);
                    best_start = alone[i]->match_start();
                }
            }
            RegexSet::Result r;
            ASSERT_NE(set.search(text, start, r), SearchStatus::Error);
            ASSERT_EQ(std::make_pair(r.index, r.start), std::make_pair(best, best_start))
                << line << " from " << start;
        }
    }
}

// Searches bounded in where a match may begin, for regexes that Oniguruma tries at every position
// (no start optimisation, or one with no bound on how far ahead its string lies): the match itself
// may run on past the bound, and a later, wider search on the same text goes on from where the
// narrow one stopped.
TEST(RegexBoundedSearch, FindsWhatBeginsByTheLimitWhereverItEnds)
{
    struct BoundedCase {
        const char* name;
        std::string pattern;
        std::string text;
        uint32_t start;
        uint32_t limit;
        int expected; // match start, or -1
    };
    const std::string spaced = "(?:\\s*|(?=\\W))";
    const std::vector<BoundedCase> cases = {
        { "runs past the limit", spaced + "(foo bar)", "x foo bar", 0, 1, 1 },
        { "begins past the limit", spaced + "(foo bar)", "x foo bar", 0, 0, -1 },
        { "at the limit", spaced + "(x)", "ab x", 0, 2, 2 },
        { "just past the limit", spaced + "(x)y", "ab xy", 0, 1, -1 },
        { "string any distance ahead, at the limit", "[a-z]*bar", "x foo bar", 0, 6, 6 },
        { "string any distance ahead, past the limit", "[a-z]*bar", "x foo bar", 0, 5, -1 },
        { "bound at the end", "$", "ab", 0, 2, 2 },
    };
    for (const BoundedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Regex regex(c.pattern);
        const SearchStatus status = regex.search_until(text_of(c.text), c.start, c.limit);
        ASSERT_NE(status, SearchStatus::Error);
        EXPECT_EQ(status == SearchStatus::Match ? regex.match_start() : -1, c.expected);
    }
}

TEST(RegexBoundedSearch, WiderSearchesGoOnFromTheNarrowOnes)
{
    const std::string line = "a = b; c = d;\n";
    const SearchText text = text_of(line);
    Regex semicolon("(?:\\s*|(?=\\W));");
    EXPECT_EQ(semicolon.search_until(text, 0, 3), SearchStatus::NoMatch);
    ASSERT_EQ(semicolon.search_until(text, 0, 5), SearchStatus::Match);
    EXPECT_EQ(semicolon.match_start(), 5);
    EXPECT_EQ(semicolon.search_until(text, 6, 8), SearchStatus::NoMatch);
    ASSERT_EQ(semicolon.search(text, 7), SearchStatus::Match);
    EXPECT_EQ(semicolon.match_start(), 12);
}

// Backtracking that would run to the retry limit at a position past the bound is never started.
TEST(RegexBoundedSearch, BacktrackingPastTheLimitIsNotReached)
{
    const std::string pattern = "(?:\\w|\\w)+\\.";
    const std::string line = "x " + std::string(28, 'a') + "!.";
    Regex bounded(pattern), whole(pattern);
    EXPECT_EQ(bounded.search_until(text_of(line), 0, 1), SearchStatus::NoMatch);
    EXPECT_EQ(whole.search(text_of(line), 0), SearchStatus::Error);
}

// A regex every match of which begins with a digit is tried only at digits, position by position;
// past a few dozen such positions in one search the rest of the text goes to one Oniguruma search
// (an attempt at each digit of a long run rescans the run). Wherever that happens, the answer is
// the one a plain search gives.
TEST(RegexFilteredSearch, AttemptsLeftToOneSearchFindTheSameMatch)
{
    struct FilteredCase {
        const char* name;
        std::string text;
        uint32_t start;
        uint32_t limit;
        int expected; // match start, or -1
    };
    const std::string run(200, '1');
    const std::vector<FilteredCase> cases = {
        { "match at the first digit", run + "<", 0, UINT32_MAX, 0 },
        { "match after the run", run + " 7<", 0, UINT32_MAX, 201 },
        { "match after the run, from inside it", run + " 7<", 150, UINT32_MAX, 201 },
        { "match after the limit", run + " 7<", 0, 150, -1 },
        { "match at the limit", run + " 7<", 0, 201, 201 },
        { "match in a second run", std::string(100, '1') + "x" + std::string(100, '2') + ">", 0, UINT32_MAX,
            101 },
        { "no match", run + " x", 0, UINT32_MAX, -1 },
        { "few digits", "1 2 3>", 0, UINT32_MAX, 4 },
        { "match where the attempts stop", repeat("1 ", 64) + "1<", 0, UINT32_MAX, 128 },
    };
    for (const FilteredCase& c : cases) {
        SCOPED_TRACE(c.name);
        Regex filtered("\\d+[<>]");
        ASSERT_TRUE(filtered.valid());
        ASSERT_TRUE(filtered.filtered());
        const SearchText text = text_of(c.text);
        const SearchStatus status = filtered.search_until(text, c.start, c.limit);
        ASSERT_NE(status, SearchStatus::Error);
        EXPECT_EQ(status == SearchStatus::Match ? filtered.match_start() : -1, c.expected);
        // A later, unbounded search on the same text goes on from what the first one left.
        const SearchStatus wider = filtered.search(text, c.start);
        Regex plain("[0-9]+[<>]"); // the same on ASCII text, searched by Oniguruma alone
        ASSERT_FALSE(plain.filtered());
        const SearchStatus whole = plain.search(text_of(c.text), c.start);
        ASSERT_EQ(wider, whole);
        if (whole == SearchStatus::Match) {
            EXPECT_EQ(filtered.match_start(), plain.match_start());
        }
    }
}

// A long line's memo is kept while other texts (a capture's part of it) are searched in between:
// what the searches of the line find after each detour is what a regex without any memo finds.
TEST(RegexMemo, LongTextsKeepWhatTheirMemoToldAcrossOtherTexts)
{
    const std::string long_line = std::string(600, 'a') + "x" + std::string(600, 'a') + "x";
    const std::string short_line = "ax";
    struct Step {
        bool on_long;
        uint32_t start;
        uint32_t limit;
    };
    const std::vector<Step> steps = {
        { true, 0, UINT32_MAX },
        { false, 0, UINT32_MAX },
        { true, 0, UINT32_MAX },
        { false, 0, UINT32_MAX },
        { true, 0, 599 },
        { false, 0, UINT32_MAX },
        { true, 600, 600 },
        { false, 0, UINT32_MAX },
        { true, 601, UINT32_MAX },
        { false, 0, UINT32_MAX },
        { true, 601, 1000 },
        { false, 0, UINT32_MAX },
        { true, 1201, UINT32_MAX },
        { false, 0, UINT32_MAX },
        { true, 1202, UINT32_MAX },
    };
    for (const std::string pattern : { "x", "y", "a*x" }) {
        SCOPED_TRACE(pattern);
        Regex regex(pattern);
        const SearchText long_text = text_of(long_line);
        const SearchText short_text = text_of(short_line);
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = steps[i];
            const SearchText& text = step.on_long ? long_text : short_text;
            const SearchStatus status = regex.search_until(text, step.start, step.limit);
            Regex fresh(pattern);
            const SearchStatus expected
                = fresh.search_until(text_of(step.on_long ? long_line : short_line), step.start, step.limit);
            ASSERT_EQ(status, expected);
            if (expected == SearchStatus::Match) {
                EXPECT_EQ(regex.match_start(), fresh.match_start());
            }
        }
    }
}

namespace {

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Every code point of the first three planes but the surrogates, one after another.
const std::string& all_code_points()
{
    static const std::string text = [] {
        std::string out;
        for (char32_t c = 1; c < 0x30000; ++c) {
            if (c < 0xD800 || c > 0xDFFF)
                append_utf8(out, c);
        }
        return out;
    }();
    return text;
}

// Byte offsets of every code point of the text that the one-character pattern matches.
std::vector<int> members(const std::string& pattern)
{
    Regex regex(pattern);
    EXPECT_TRUE(regex.valid()) << pattern << ": " << regex.error();
    const std::string& text = all_code_points();
    const SearchText searched = text_of(text);
    std::vector<int> out;
    for (uint32_t start = 0; start < text.size();) {
        if (regex.search(searched, start) != SearchStatus::Match)
            break;
        const int at = regex.match_start();
        out.push_back(at);
        const auto lead = static_cast<unsigned char>(text[size_t(at)]);
        start = uint32_t(at) + (lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
    }
    return out;
}

// Two patterns of one character each that must match the same code points.
struct SameMembersCase {
    const char* name;
    std::string pattern;
    std::string same_set;
};

// Each row's members, compared with those of its other spelling; `at_least` of them, so that a
// pattern matching (almost) nothing cannot pass.
void expect_same_members(const std::vector<SameMembersCase>& table, size_t at_least)
{
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::vector<int> got = members(row.pattern);
        EXPECT_GE(got.size(), at_least);
        EXPECT_EQ(got, members(row.same_set));
    }
}

} // namespace

// A class that names Unicode properties holds the same code points whether their ranges are copied
// in one go (in order, past what the class has), merged one by one, or reached through the
// negated property, which takes neither path.
TEST(RegexClassRanges, PropertiesHoldTheSameCodePointsWhicheverWayTheyAreAdded)
{
    expect_same_members(
        {
            { "a property alone", "[[:alpha:]]", "[^[:^alpha:]]" },
            { "after single-byte members", "[$_[:alnum:]]", "(?:[$_]|[^[:^alnum:]])" },
            { "after a code point beyond its ranges", "[\\x{2FFFD}[:upper:]]",
                "(?:\\x{2FFFD}|[^[:^upper:]])" },
            { "after a code point among its ranges", "[\\x{4E00}[:lower:]]", "(?:\\x{4E00}|[^[:^lower:]])" },
            { "two overlapping properties", "[[:alpha:][:alnum:]]", "[^[:^alnum:]]" },
            { "two interleaved properties", "[[:digit:][:upper:]]", "(?:[^[:^digit:]]|[^[:^upper:]])" },
            { "a \\p property", "[_\\p{Greek}]", "(?:_|[^\\P{Greek}])" },
        },
        101);
}

// Regexes whose classes have the same code-point ranges share them: each keeps matching the same
// code points when the others that share its ranges are gone (under AddressSanitizer, a shared
// range freed with its first regex fails here).
TEST(RegexClassRanges, RegexesSharingRangesOutliveEachOther)
{
    const std::vector<int> alpha = members("[$_[:alpha:]]");
    ASSERT_GE(alpha.size(), 1000u);
    auto first = std::make_unique<Regex>("x|[$_[:alpha:]]");
    auto second = std::make_unique<Regex>("[$_[:alpha:]]|y");
    ASSERT_TRUE(first->valid() && second->valid());
    first.reset();
    EXPECT_EQ(members("[$_[:alpha:]]"), alpha);
    const std::string& text = all_code_points();
    const SearchText searched = text_of(text);
    ASSERT_EQ(second->search(searched, uint32_t(alpha.back())), SearchStatus::Match);
    EXPECT_EQ(second->match_start(), alpha.back());
}

// A case-insensitive class holds the case folds of its members, whether or not the class has them
// already; compared with the same characters written as case-insensitive strings, which unravel
// into classes by another path.
TEST(RegexClassCaseFolds, CaseInsensitiveClassesHoldTheFoldsOfTheirMembers)
{
    std::string latin_extended = "(?i)(?:";
    for (char32_t c = 0x100; c <= 0x17F; ++c) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "%s\\x{%X}", c == 0x100 ? "" : "|", unsigned(c));
        latin_extended += escaped;
    }
    latin_extended += ")";
    expect_same_members(
        {
            { "a letter with a fold beyond ASCII", "(?i)[k]", "(?i)k" },
            { "letters whose folds are among them", "(?i)[\\x{100}-\\x{17F}]", latin_extended },
            { "folds in and out of ASCII", "(?i)[s\\x{3A9}\\x{212A}]", "(?i)(?:s|\\x{3A9}|\\x{212A})" },
            { "a property that holds its folds", "(?i)[-\\w]", "[-\\w]" },
            { "a negated class", "(?i)[^k\\x{1E9E}]", "(?!(?i:k|\\x{1E9E}))[\\x{1}-\\x{10FFFF}]" },
        },
        3);
}

// A case-insensitive class whose members fold to several characters matches those as an
// alternative (ß matches "ss"). Each pattern is made twice: the second time its class comes from
// what the first one worked out.
TEST(RegexClassCaseFolds, MultiCharacterFoldsMatchAlikeWhenTheClassIsMadeAgain)
{
    const struct {
        const char* pattern;
        const char* text;
        int match_end; // -1: no match
    } table[] = {
        { "(?i)[\xC3\x9F]", "ss", 2 },
        { "(?i)[x\xC3\x9F]", "Ss", 2 },
        { "(?i)[\\w]\\z", "ss", 2 },
        { "(?i)[\xEF\xAC\x80]\\z", "FF", 2 },
        { "(?i)[^a]\\z", "ss", -1 },
        { "(?i)[k]", "\xE2\x84\xAA", 3 },
        { "[\xC3\x9F]", "ss", -1 },
    };
    for (int made = 0; made < 2; ++made) {
        for (const auto& row : table) {
            SCOPED_TRACE(std::string(row.pattern) + (made ? ", made again" : ""));
            Regex regex(row.pattern);
            const std::string text = row.text;
            std::vector<CaptureSpan> groups;
            if (regex.search(text_of(text), 0) == SearchStatus::Match && regex.match_start() == 0)
                copy_region_groups(regex.last_region(), groups);
            EXPECT_EQ(groups.empty() ? -1 : groups[0].end, row.match_end);
        }
    }
}
