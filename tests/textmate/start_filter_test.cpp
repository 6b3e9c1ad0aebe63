// The start filter: which positions it lets through for the pattern shapes it models, which patterns
// it leaves alone, and that it never rules out a position where Oniguruma finds a match (checked on
// every pattern of the collection).

#include <gtest/gtest.h>

#include <filesystem>

#include "pattern_probes.h"
#include "textmate/regex/start_filter.h"

using namespace generator::textmate;

namespace {

// The offsets let through, space-separated; "all" when the filter could not tell for the text.
std::string let_through(StartFilter& filter, std::string_view text)
{
    auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<char> starts;
    // A false return means no answer for this text, which differs from an empty result, where
    // every position was ruled out.
    if (!filter.scan(begin, begin + text.size(), starts))
        return "all";
    std::string out;
    for (size_t i = 0; i < starts.size(); ++i) {
        // Indexes are byte offsets, so a two-byte character takes up two of them: in the "é" row
        // the passing starts are 0 and 2, and 1 and 3 lie inside characters.
        if (starts[i])
            out += (out.empty() ? "" : " ") + std::to_string(i);
    }
    return out;
}

} // namespace

// Builds a filter from each pattern and checks either that none is given or exactly which offsets
// it lets through. The expected offsets are those the filter cannot rule out, not those that
// match: "a$b" matches nowhere in "ab a", yet 0 passes because the $ is dropped.
TEST(StartFilter, PositionsLetThrough)
{
    struct Case {
        const char* name;
        const char* pattern;
        const char* text;
        const char* passing; // nullptr: the pattern gets no filter
    };
    // In the first row, "a  // b" passes 1 and 2 (spaces leading up to the slashes) and 3 (the
    // first slash). Offset 4 fails because a space follows the second slash, and 5 because "b"
    // follows the space.
    const Case cases[] = {
        { "spaces before a literal", R"(\s*+(//))", "a  // b", "1 2 3" },
        { "a final lookahead is read as matched", R"(\w+\s*(?=\{))", "a b {", "2" },
        { "a lookahead before more is dropped", R"((?=x)y)", "xy y", "1 3" },
        { "lookbehinds and anchors are dropped", R"((?<!\w)\bif\b)", "if xif", "0 4" },
        { "zero-width alternatives", R"((?:\s+|(?<=\W)|(?=\W)|^)(?:int|char)\b)", "x = int", "3 4" },
        { "a back-reference matches anything", R"((['"])x\1)", "'x' y", "0" },
        { "a call matches what the group it calls matches", R"((?<v>a|b)-\g<v>)", "a-b c-a b-x", "0" },
        { "a recursive call matches anything", R"((?<p>\((?:[^()]|\g<p>)*\))!)", "((a))! (b)", "0 1" },
        { "a final $ reads the end of the text", R"((\w+);?$)", "f(x); g;", "6" },
        { "a final $ reads the line's terminator", R"((\w+);?$)", "f(x); g;\n", "6" },
        { "a $ in a final lookahead", R"(\w+\s*(?=\{|$))", "a b", "2" },
        { "a $ before more is dropped", R"(a$b)", "ab a", "0" },
        { "counted repetition", R"(\h{2}-)", "abc- f-", "1" },
        { "negated class", R"([^a-z]=)", "a= 1=", "3" },
        { "a ] first in a class stands for itself", R"([])]\.x)", "a.x ).x ].x", "4 8" },
        { "inside a character is never a start", "\xC3\xA9+!", "\xC3\xA9\xC3\xA9!", "0 2" },
        { "case-insensitive", R"((?i)select\b)", "a SeLeCt", "2" },
        { "case-insensitive on non-ASCII text", R"((?i)select\b)", "\xC3\xA9 select", "all" },
        { "a named character under case-insensitivity may fold into several", "(?i)x\xC3\x9F", "xss", "0" },
        { "matches the empty string", R"(a*)", "b", nullptr },
        { "one character of many suffices", R"(\S+(\s*(?=\S))?)", "a b", nullptr },
        { "extended mode", R"((?x) a b)", "ab", nullptr },
        { "\\K moves the start", R"(a\Kb)", "ab", nullptr },
        { "class intersection", R"([a-z&&[^x]]y)", "ay", nullptr },
        { "unknown escape", R"(\cAx)", "x", nullptr },
    };
    for (const auto& c : cases) {
        auto filter = StartFilter::from_pattern(c.pattern);
        // No filter at all is a different outcome from "all", where a filter was built but could
        // not tell for that one text.
        if (!c.passing) {
            EXPECT_FALSE(filter) << c.name;
            continue;
        }
        // The filter is dereferenced next, so a missing one ends the test here, leaving later rows
        // unchecked.
        ASSERT_TRUE(filter) << c.name;
        EXPECT_EQ(let_through(*filter, c.text), c.passing) << c.name;
    }
}

// For each pattern that gets a filter, compares the positions let through with the match starts
// Oniguruma reports on the same texts, then uses the totals to make sure the comparison was not
// hollow.
TEST(StartFilter, NeverRulesOutAMatchInTheCollection)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    // Without the grammars the totals would stay at zero and fail the checks at the end, so the
    // test is skipped instead.
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    // Code-like lines besides each pattern's own words.
    const std::vector<std::string> code = {
        "int main(int argc, char** argv) { return foo::bar<T, U>(x)->y; } // done\n",
        "  template <typename T> class X : public Y<T> { /* c */ static const int z = 0x1F; };\n",
        "def f(self, *a, **k): return [i for i in a if i] # x\n",
        "$x = @y{'z'} . \"q $w\" <a href=\"u\">t</a> ${v} `s` 1.5e-3 && !b || c;\n",
        "#include <vector>\n",
        "\n",
        "    \n",
        "SELECT a, b FROM t WHERE c = 'd' -- e\n",
    };
    size_t built = 0, matches = 0, positions = 0, passed = 0;
    std::vector<std::string> unparsed;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& source : sources) {
            auto filter = StartFilter::from_pattern(source);
            if (!filter)
                continue;
            ++built;
            std::vector<std::string> texts = pattern_probe_texts(source);
            texts.insert(texts.end(), code.begin(), code.end());
            // The result is read by the same index as texts, so the list must be complete, code
            // lines included, before this call and unchanged after it.
            const auto starts = oniguruma_match_starts(source, texts);
            for (size_t t = 0; t < texts.size(); ++t) {
                auto* begin = reinterpret_cast<const unsigned char*>(texts[t].data());
                std::vector<char> through;
                filter->scan(begin, begin + texts[t].size(), through);
                positions += through.size();
                for (char p : through)
                    passed += p != 0;
                // Only one direction is checked: a match start that was ruled out is a failure,
                // while a position let through without a match merely adds to passed.
                for (int at : starts[t]) {
                    ++matches;
                    EXPECT_TRUE(through[size_t(at)])
                        << file << ": " << source << "\n  at " << at << " of: " << texts[t];
                }
            }
        }
    }
    // The message is only evaluated when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(unparsed.empty()) << unparsed.front();
    // The check must have had something to check, and the filter must rule out most positions.
    EXPECT_GT(built, 10000u);
    EXPECT_GT(matches, 10000u);
    // Fewer than a quarter of the positions may pass, and exactly a quarter already fails: of 1000
    // positions, 249 is accepted and 250 is not.
    EXPECT_LT(passed * 4, positions);
}
