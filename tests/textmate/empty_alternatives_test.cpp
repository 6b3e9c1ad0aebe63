// Tails of empty alternatives made one atomic group: which are, and that every rewritten pattern of
// the collection gives the same matches, groups included, as the original.

#include <gtest/gtest.h>

#include <filesystem>

#include "pattern_probes.h"
#include "textmate/regex/empty_alternatives.h"

using namespace generator::textmate;

namespace {

// The scanner's form of \A where it cannot match.
const std::string kNoA = "\\\xEF\xBF\xBF";

} // namespace

TEST(EmptyAlternatives, CollapsesTheTailsOfSpaceOrCommentGroups)
{
    const std::string tail_a = R"(|(?<=\W)|(?=\W)|^|\n?$|\A|\Z))";
    const std::string tail_no_a = "|(?<=\\W)|(?=\\W)|^|\\n?$|" + kNoA + "|\\Z)";
    const struct {
        std::string pattern;
        std::string rewritten; // empty: unchanged
    } cases[] = {
        { R"((\s++)" + tail_a + R"((\w+))", R"((\s++|(?>(?<=\W)|(?=\W)|^|$|\A|\Z)|\n$)(\w+))" },
        { "(/\\*.*\\*/|\\s++" + tail_no_a + "+x",
            "(/\\*.*\\*/|\\s++|(?>(?<=\\W)|(?=\\W)|^|$|\\Z)|\\n$|" + kNoA + ")+x" },
        { R"((a)" + tail_a + R"(b(c)" + tail_a,
            R"((a|(?>(?<=\W)|(?=\W)|^|$|\A|\Z)|\n$)b(c|(?>(?<=\W)|(?=\W)|^|$|\A|\Z)|\n$))" },
        { R"((a\)" + tail_a, "" }, // an escaped bar is no alternative
        { R"([(a)" + tail_a + "]", "" }, // nor one in a class
        { R"((?x)(a)" + tail_a, "" }, // extended mode
        { R"((a|(?<=\W)|(?=\W)|^|\n?$|\Z))", "" }, // another tail
    };
    for (const auto& c : cases) {
        const std::string& expected = c.rewritten.empty() ? c.pattern : c.rewritten;
        EXPECT_EQ(collapse_empty_alternatives(c.pattern), expected) << c.pattern;
    }
}

namespace {

// Lines of C and C++ around the places the groups test: spaces, comments, line starts and ends,
// word edges, U+FFFF, several lines in one text.
const std::vector<std::string> kTexts = {
    "static const int x = 1; // one\n",
    "  unsigned long long /* c */ value[3], *p = &q;\n",
    "template <typename T> struct S : public B<T>::type { };\n",
    "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n",
    "void f(std::vector<int>& v) const noexcept override;\n",
    "x\xEF\xBF\xBFy \xEF\xBF\xBF int\n",
    "int\na;\n\nstruct S\n",
    "/**/int/**/a/* x */=/**/b;\n",
    "auto [a, b] = g(); return a<b>::c;\n",
    "\n",
};

} // namespace

TEST(EmptyAlternatives, RewrittenPatternsOfTheCollectionMatchAlike)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    size_t rewritten = 0, matches = 0;
    std::vector<std::string> unparsed;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& source : sources) {
            // As the grammar writes it, and with \A as the scanner replaces it.
            std::string no_a = source;
            for (size_t at; (at = no_a.find("\\A")) != std::string::npos;)
                no_a.replace(at, 2, kNoA);
            for (const std::string& pattern : { source, no_a }) {
                const std::string changed = collapse_empty_alternatives(pattern);
                if (changed == pattern)
                    continue;
                ++rewritten;
                const auto before = oniguruma_match_groups(pattern, kTexts);
                const auto after = oniguruma_match_groups(changed, kTexts);
                for (const auto& groups : before)
                    matches += groups.empty() ? 0 : 1;
                EXPECT_EQ(before, after) << file << ": " << pattern;
            }
        }
    }
    EXPECT_TRUE(unparsed.empty()) << unparsed.front();
    // The check must have had something to check.
    EXPECT_GT(rewritten, 500u);
    EXPECT_GT(matches, 500u);
}
