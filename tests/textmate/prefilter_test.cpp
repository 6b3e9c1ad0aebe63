// The literal prefilter: which patterns get one, which positions it lets through, and that it never
// rejects a position where Oniguruma finds a match (checked on every pattern of the collection).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pattern_probes.h"
#include "textmate/regex/prefilter.h"

using namespace generator::textmate;

namespace {

// The byte offsets the filter lets through, separated by spaces, so that a case can state them as
// one string. The text's end is tried too, since a match may start there.
std::string passing_positions(const LiteralPrefilter& filter, std::string_view text)
{
    std::string out;
    auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i <= text.size(); ++i) {
        // The filter gets the text's start along with the position because what it decides can
        // depend on the characters before it, as in the lookbehind and line start cases.
        if (filter.may_match_at(begin, begin + i, begin + text.size()))
            out += (out.empty() ? "" : " ") + std::to_string(i);
    }
    return out;
}

// One pattern and the exact positions expected for it. The comparison catches a filter that has
// become too lax as well as one that is too strict.
struct FilterCase {
    const char* name;
    const char* pattern;
    const char* text;
    const char* passing; // positions let through; nullptr: the pattern gets no positional prefilter
};

// A position let through need not be a match, only a place the filter cannot rule out. In the
// first case offset 12 passes because "left" stands there, although the "-" before it breaks the
// lookbehind. In \bcolou?r\b the optional u ends the prefix at "colo", so "colr" fails at 0 and
// "color" passes at 5. In "int in i" the word "in" covers "int" and "instanceof", giving 0 and 4,
// while the lone "i" is too short. The line start cases leave out the text's end, even after a
// newline.
const FilterCase kCases[] = {
    { "words behind a lookbehind", R"((?<![-\w])(?:top|left|border-top)(?![-\w]))", "top: border-left",
        "0 12" },
    { "case-insensitive words", R"((?i)(?<![-\w])(color|top)\b)", "Color TOP tOp", "0 6 10" },
    { "class inside the words", R"((?:overflow-[xy]|[xy]|gap))", "x overflow-y z gap", "0 2 11 15" },
    { "quantified character ends the prefix", R"(\bcolou?r\b)", "colr color", "5" },
    { "shorter word covers longer", R"(\b(?:in|instanceof|int)\b)", "int in i", "0 4" },
    { "escaped punctuation", R"((?:\.\.\.|\+\+|--))", "a...b++", "1 5" },
    { "one sequence after option switch", R"(\b(?i)(?:select)\s)", "SeLeCt x", "0" },
    { "non-ASCII may fold to a letter", "(?i)(?:kelvin|sun)",
        "\xE2\x84\xAA"
        "elvin",
        "0" },
    { "no fold without case-insensitivity", "(?:kelvin|sun)",
        "\xE2\x84\xAA"
        "elvin kelvin",
        "9" },
    { "after a literal lookbehind", R"((?<=\{)\s*(\w+))", "{a} { b", "1 5" },
    { "lookbehind words lose their \\b", R"((?<=\bconst\b)\s*\w)", "const x, aconst", "5 15" },
    { "lookbehind and words", R"((?<=[.(])(?:get|set)\b)", "x.get(set get", "2 6" },
    { "a word must start after no word character", R"(\b(?:end|if)\b)", "end bend _if if(x)", "0 13" },
    { "a lookbehind ruling out word characters", R"((?<![.\w$])(?:end|if))", "xend .if $if if", "6 10 13" },
    { "a negated class does not rule them out", R"((?<![^\w])(?:end|if))", "xend if", "1 5" },
    { "line start", R"(^\s*(#)\s*\w+)", "x\n#if\n", "0 2" },
    { "line start in every alternative", R"((?i)^(?:end)|\A\s*x)", "a\nb\n", "0 2" },
    { "starts with a digit", R"((?<![.\w\d])\d+(?![.0-9EPep]))", "x1 22 .3", "1 3 4 7" },
    { "a class of digits and punctuation", R"((?:[-+]\d|\.\d|\d))", "a-1 .2", "1 2 4 5" },
    { "an optional character before", R"((?<!\w)\.?\d(?:\w|\.)*)", "x.5 .a 7", "1 2 4 7" },
    { "a Unicode class with half the letters", R"((?<!\w)[\d_a-z]+)", "ab 1", "0 1 3" },
    { "a Unicode class with all the letters", R"((?<!\w)[\dA-Za-z]+)", "ab 1", nullptr },
    { "ASCII starts are left to Oniguruma", R"([-+]?[0-9]+)", "x-1", nullptr },
    { "\\K moves the start", R"(\d+\Kpx)", "12px", nullptr },
    { "\\G depends on the search start", R"(\G(?:foo|bar))", "foo", nullptr },
    { "extended mode", R"((?x) (?: foo | bar ))", "foo", nullptr },
    { "alternative without a literal", R"((?:foo|\w+))", "foo", nullptr },
    { "optional group", R"((?:foo|bar)?baz)", "baz", nullptr },
    { "alternation outside the group", R"(\b(?:foo|bar)\b|baz)", "foo baz xbar", "0 4 9" },
    { "a repeated character begins the prefix", R"((?<!\.)\.{3}(?!\.)|\bnil\b)", "a...b nil .",
        "1 2 3 6 10" },
    { "anchor alternative", R"((?:^|\s)foo)", " foo", nullptr },
    { "lookahead only", R"((?=foo))", "foo", nullptr },
    { "negated class", R"([^a]bc)", "xbc", nullptr },
};

} // namespace

TEST(Prefilter, PatternsAndPositions)
{
    for (const auto& c : kCases) {
        auto filter = LiteralPrefilter::from_pattern(c.pattern);
        if (!c.passing) {
            // A filter may still exist for its required words alone, so only the positional part
            // must be missing.
            EXPECT_FALSE(filter && filter->positional()) << c.name;
            continue;
        }
        // Fatal, because the filter is dereferenced next; the remaining cases are then not run.
        ASSERT_TRUE(filter) << c.name;
        EXPECT_EQ(passing_positions(*filter, c.text), c.passing) << c.name;
    }
}

// Checks the other half of the filter: words of which at least one must lie at or after a match's
// start. A text without them can be dismissed as a whole, with no look at single positions.
TEST(Prefilter, WordsEveryMatchContains)
{
    struct Case {
        const char* pattern;
        // Compared in order, and in lower case for a case-insensitive pattern.
        std::vector<std::string> words; // empty: no such condition
        const char* text_without;
        const char* text_with;
    };
    const Case cases[] = {
        { R"((?=\w?[-\w\s]*\b(?:class|(?<!@)interface|enum)\s+[$\w]+))", { "class", "interface", "enum" },
            "int x = y;", "public enum E" },
        { R"((?i)\b(?:select)\s+\w+)", { "select" }, "drop table", "SELECT x" },
        { R"(\w+\s*(?:=|:)\s*(function)\b)", { "function" }, "x = 1", "x = function" },
        { R"((?:foo)?\w+)", {}, nullptr, nullptr }, // optional words are not required
        { R"(a+b)", {}, nullptr, nullptr }, // too short to be worth looking for
        { R"((?<=class)\s+\w+)", {}, nullptr, nullptr }, // a lookbehind lies before the match
    };
    for (const auto& c : cases) {
        auto filter = LiteralPrefilter::from_pattern(c.pattern);
        if (c.words.empty()) {
            // No filter at all and a filter without words are both fine here.
            EXPECT_TRUE(!filter || filter->required_words().empty()) << c.pattern;
            continue;
        }
        ASSERT_TRUE(filter) << c.pattern;
        EXPECT_EQ(filter->required_words(), c.words) << c.pattern;
        // A negative last_start means that no position can begin a match. For
        // (?i)\b(?:select)\s+\w+ that holds for "drop table", while "SELECT x" gives 0 or more
        // because the words are then sought in either case.
        auto check = [&](std::string_view text) {
            auto* begin = reinterpret_cast<const unsigned char*>(text.data());
            return filter->last_start(begin, begin + text.size()) >= 0;
        };
        EXPECT_FALSE(check(c.text_without)) << c.pattern;
        EXPECT_TRUE(check(c.text_with)) << c.pattern;
    }
}

// Takes the match starts that Oniguruma finds without any prefilter as the truth, and holds both
// the required words and the built filter against them. A pattern that does not compile has no
// starts and so adds no checks.
TEST(Prefilter, NeverRejectsAMatchInTheCollection)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    size_t filtered = 0, matches = 0, with_words = 0;
    std::vector<std::string> unparsed;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& source : sources) {
            bool case_insensitive = false;
            // The words are asked for on their own as well as through the filter, so that they are
            // checked against the texts directly, without relying on last_start.
            const auto words = words_every_match_contains(source, case_insensitive);
            auto filter = LiteralPrefilter::from_pattern(source);
            // With neither words nor a filter there is nothing to check, so the searches are
            // saved.
            if (words.empty() && !filter)
                continue;
            const std::vector<std::string> texts = pattern_probe_texts(source);
            const auto starts = oniguruma_match_starts(source, texts);
            if (!words.empty()) {
                ++with_words;
                for (size_t t = 0; t < texts.size(); ++t) {
                    const std::string& text = texts[t];
                    // Lowering byte by byte keeps the length, so offsets in the folded copy still
                    // fit the match starts.
                    std::string folded = text;
                    for (char& c : folded)
                        c = char(std::tolower(static_cast<unsigned char>(c)));
                    // A non-ASCII character can fold to an ASCII letter, which the bytewise
                    // lowering does not see. A word may then be present though rfind misses it, so
                    // case-insensitive patterns are excused on such texts.
                    const bool non_ascii = std::any_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
                    // A match at `at` needs one of the words at or after it.
                    long last = -1;
                    // Takes the latest occurrence of any of the words. With "class" and "enum" in
                    // "class E enum" they lie at 0 and 8, so `last` is 8 and a match at 9 would be
                    // an error. If no word occurs it stays -1 and every match start fails.
                    for (const std::string& w : words) {
                        const size_t found = (case_insensitive ? folded : text).rfind(w);
                        if (found != std::string::npos)
                            last = std::max(last, long(found));
                    }
                    for (int at : starts[t]) {
                        EXPECT_TRUE(at <= last || (case_insensitive && non_ascii))
                            << file << ": " << source << "\n  at " << at << " of: " << text;
                    }
                }
            }
            if (!filter)
                continue;
            ++filtered;
            for (size_t t = 0; t < texts.size(); ++t) {
                auto* begin = reinterpret_cast<const unsigned char*>(texts[t].data());
                auto* end = begin + texts[t].size();
                // Both answers must allow the start: the test at the position itself, and
                // last_start, which is an inclusive upper bound for the whole text.
                for (int at : starts[t]) {
                    ++matches;
                    EXPECT_TRUE(
                        filter->may_match_at(begin, begin + at, end) && at <= filter->last_start(begin, end))
                        << file << ": " << source << "\n  at " << at << " of: " << texts[t];
                }
            }
        }
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(unparsed.empty()) << unparsed.front();
    // The check must have had something to check.
    EXPECT_GT(filtered, 1000u);
    EXPECT_GT(with_words, 10000u);
    EXPECT_GT(matches, 10000u);
}

// A regex builds its prefilter at compile time only when it is used from the first search; the
// others wait until searching shows the regex costly. The filter built at once must then be the
// whole one, and one that is used at once must be built at once.
TEST(Prefilter, BuiltAtOnceExactlyWhenUsedAtOnce)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    // One fixed text will do, as the two builds are compared with each other and no matches are
    // searched for.
    const std::string text = "  #if x.get(a) { border-top: 12px } class E enum\nend 3.5";
    auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = begin + text.size();
    size_t at_once = 0, deferred = 0;
    std::vector<std::string> unparsed;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& source : sources) {
            bool case_insensitive = false;
            const auto words = words_every_match_contains(source, case_insensitive);
            // Both builds get the same words, so a difference between them can only come from the
            // build mode.
            const auto whole = LiteralPrefilter::from_pattern(source, words);
            const auto early
                = LiteralPrefilter::from_pattern(source, words, LiteralPrefilter::Build::WhenUsedAtOnce);
            // Must be fatal: past this point an early filter implies a whole one, and the
            // comparisons below dereference both.
            ASSERT_EQ(early.has_value(), whole && whole->used_at_once()) << file << ": " << source;
            if (!early) {
                // Counts only patterns whose filter exists but is left for later, not those that
                // have none.
                deferred += whole.has_value();
                continue;
            }
            ++at_once;
            EXPECT_EQ(early->positional(), whole->positional()) << source;
            EXPECT_EQ(early->required_words(), whole->required_words()) << source;
            EXPECT_EQ(early->last_start(begin, end), whole->last_start(begin, end)) << source;
            // Every offset is compared, the text's end included, and the first difference ends the
            // test instead of being reported for each position.
            for (const unsigned char* at = begin; at <= end; ++at)
                ASSERT_EQ(early->may_match_at(begin, at, end), whole->may_match_at(begin, at, end))
                    << source << " at " << (at - begin);
        }
    }
    // Both kinds must turn up in the collection, or one side of the equivalence would go untested.
    EXPECT_GT(at_once, 100u);
    EXPECT_GT(deferred, 1000u);
}
