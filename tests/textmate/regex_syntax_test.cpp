// The ends of groups and classes, scanned or looked up in a pattern's index: the same answers for
// any part of the pattern, and the same analyses over the whole collection.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pattern_probes.h"
#include "textmate/regex/prefilter.h"
#include "textmate/regex/regex_syntax.h"
#include "textmate/regex/word_list_factoring.h"

using namespace generator::textmate;

namespace {

// Pads a pattern past the length from which it gets an index, with a group that ends it.
std::string long_enough(std::string pattern)
{
    return pattern + "|(?:" + std::string(syntax::PatternIndex::kWorthFrom, 'x') + ")";
}

// group_end or skip_class (by the character there) at every opening position of every part of
// `pattern` that begins at one of `starts` and ends at one of `ends`, as "begin,end:i=result ...".
std::string ends_in_parts(
    const std::string& pattern, const std::vector<size_t>& starts, const std::vector<size_t>& ends)
{
    std::string out;
    const std::string_view whole = pattern;
    for (size_t begin : starts) {
        for (size_t end : ends) {
            if (end < begin || end > whole.size())
                continue;
            const std::string_view part = whole.substr(begin, end - begin);
            for (size_t i = 0; i < part.size(); ++i) {
                if (part[i] != '(' && part[i] != '[')
                    continue;
                const size_t found
                    = part[i] == '(' ? syntax::group_end(part, i) : syntax::skip_class(part, i);
                out += std::to_string(begin) + "," + std::to_string(end) + ":" + std::to_string(i) + "="
                    + (found == syntax::npos ? "-" : std::to_string(found)) + " ";
            }
        }
    }
    return out;
}

// Every position of the pattern as a start, and every position past a closing character (and the
// end) as an end.
std::string ends_in_every_part(const std::string& pattern)
{
    std::vector<size_t> starts, ends = { pattern.size() };
    for (size_t i = 0; i < pattern.size(); ++i) {
        starts.push_back(i);
        if (pattern[i] == ')' || pattern[i] == ']' || pattern[i] == '|') {
            ends.push_back(i);
            ends.push_back(i + 1);
        }
    }
    return ends_in_parts(pattern, starts, ends);
}

} // namespace

TEST(PatternIndex, FindsTheEndsAScanFindsInEveryPartOfThePattern)
{
    const struct {
        const char* name;
        const char* pattern;
    } table[] = {
        { "nested groups", "(a(b(c)d)(e))f" },
        { "classes holding brackets", "([)(]x[^]]y[a-z[:alpha:]&&[^q]])" },
        { "escaped brackets", "(\\(\\)\\[)(\\\\)(x\\" },
        { "a comment", "((?#a ( comment)b)c" },
        { "an unclosed group", "(a(b)c" },
        { "an unclosed class", "(a[b(c)d" },
        { "a stray closing bracket", "a)b(c)d)" },
        { "an unclosed comment", "(a(?#b" },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::string pattern = long_enough(row.pattern);
        const std::string scanned = ends_in_every_part(pattern);
        std::string looked_up;
        {
            const syntax::PatternIndex index(pattern);
            ASSERT_NE(syntax::PatternIndex::current(), nullptr);
            looked_up = ends_in_every_part(pattern);
        }
        EXPECT_EQ(syntax::PatternIndex::current(), nullptr);
        EXPECT_NE(scanned.find("="), std::string::npos);
        EXPECT_EQ(looked_up, scanned);
    }
}

TEST(PatternIndex, ShortPatternsAndOtherStringsAreScanned)
{
    const std::string short_pattern = "(a)";
    {
        const syntax::PatternIndex index(short_pattern);
        EXPECT_EQ(syntax::PatternIndex::current(), nullptr);
    }
    const std::string pattern = long_enough("(a)");
    const std::string other = "((b))";
    const syntax::PatternIndex index(pattern);
    EXPECT_EQ(syntax::group_end(other, 0), 4u);
    EXPECT_EQ(syntax::group_end(other, 1), 3u);
}

// The analyses that take patterns apart give the same results with the index on every pattern of
// the collection.
TEST(PatternIndex, AnalysesOfTheCollectionAreTheSame)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    std::vector<std::string> unparsed;
    size_t indexed = 0;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& source : sources) {
            if (source.size() < syntax::PatternIndex::kWorthFrom)
                continue;
            bool ci_scanned = false, ci_looked_up = false;
            const auto words_scanned = words_every_match_contains(source, ci_scanned);
            const std::string factored_scanned = factor_word_list(source);
            const auto prefilter_scanned = LiteralPrefilter::from_pattern(source);
            const syntax::PatternIndex index(source);
            ++indexed;
            EXPECT_EQ(words_every_match_contains(source, ci_looked_up), words_scanned)
                << file << ": " << source;
            EXPECT_EQ(ci_looked_up, ci_scanned);
            EXPECT_EQ(factor_word_list(source), factored_scanned) << file << ": " << source;
            const auto prefilter_looked_up = LiteralPrefilter::from_pattern(source);
            ASSERT_EQ(prefilter_looked_up.has_value(), prefilter_scanned.has_value()) << source;
            if (prefilter_scanned) {
                EXPECT_EQ(prefilter_looked_up->required_words(), prefilter_scanned->required_words());
                EXPECT_EQ(prefilter_looked_up->positional(), prefilter_scanned->positional());
                EXPECT_EQ(prefilter_looked_up->line_start(), prefilter_scanned->line_start());
            }
        }
    }
    EXPECT_GT(indexed, 1000u);
}

TEST(InlineOptions, TellCaseInsensitiveAndExtendedModeFromUnescapedGroupsOnly)
{
    const struct {
        const char* pattern;
        bool case_insensitive;
        bool extended;
    } table[] = {
        { "(?i)abc", true, false },
        { "a(?x)b", false, true },
        { "(?-i:a)(?i-x:b)", true, false },
        { "(?im-x)", true, false },
        { "\\(?i)", false, false },
        { "\\\\(?i)", true, false },
        { "\\\\\\(?x)", false, false },
        { "(?\\(?i)", false, false },
        { "a(?", false, false },
        { "(?:x)(?=i)(?<i>y)", false, false },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.pattern);
        bool case_insensitive = false, extended = false;
        syntax::inline_options(row.pattern, case_insensitive, extended);
        EXPECT_EQ(case_insensitive, row.case_insensitive);
        EXPECT_EQ(extended, row.extended);
    }
}
