// Word lists written as trees of common prefixes: which patterns are, and that every rewritten
// pattern of the collection gives the same matches as the original, folded spellings included.

#include <gtest/gtest.h>

#include <filesystem>

#include "pattern_probes.h"
#include "textmate/regex/word_list_factoring.h"

using namespace generator::textmate;

namespace {

// `count` words that share prefixes, after `first`.
std::string words(const std::string& first, int count, char joint = '-')
{
    std::string out = first;
    for (int i = 0; i < count; ++i)
        out += "|w" + std::to_string(i % 4) + joint + std::to_string(i);
    return out;
}

} // namespace

TEST(WordListFactoring, WhichPatternsAreRewritten)
{
    const std::string list = words("offset|office|first|fist|pass|past", 32);
    const std::string plain_words = words("offset|office|first|fist|pass|past", 32, '_'); // no hyphens
    const struct {
        std::string pattern;
        bool rewritten;
    } cases[] = {
        { "(?i)(?<![-\\w])(?:" + list + ")(?![-\\w])", true },
        { "(?:" + list + ")(?![\\w-])", true },
        { "(?<=[(\\s])(?:" + list + "|rx??|pos-[xy])(?![-\\w])", true }, // others kept after the tree
        { "(?:" + words("a", 10) + ")(?![-\\w])", false }, // too few words
        { "(?:" + list + ")\\b", false }, // hyphenated words may end at a boundary inside another
        { "\\b(?i)(" + plain_words + ")\\b", true },
        { "(?i)\\b(?:" + plain_words + "|within|within group)\\b", true }, // others kept after the tree
        { "\\b(?:" + plain_words + "|within group|within)\\b",
            false }, // a word after what may match where it does
        { "\\b(?:" + plain_words + "|proc(edure)?|procedure_name)\\b", true }, // a word it cannot match whole
        { "\\b(?:" + plain_words + "|proc(edure)?|procedure)\\b", false }, // a word it matches whole
        { "\\b(?:" + plain_words + "|a(?i)b|c)\\b", false }, // inline options reach the rest
        { "\\b(?:" + plain_words + "|a(?:b)(?i)c|d)\\b", false }, // after a group too
        { "\\b(?:" + plain_words + ")(?![-\\w])", true },
        { "(?:" + plain_words + "|within group)(?![-\\w])", false }, // only before \\b
        { "(?:" + list + ")(?![-\\w])x", false },
        { "(?:" + list + "|a.b)(?![-\\w])", false }, // an alternative that may match other characters
        { "(?:" + list + "|[^x])(?![-\\w])", false },
        { "(?:" + list + "|[a-z])(?![-\\w])", false }, // ranges are not looked into
        { "(?:" + list + "|)(?![-\\w])", false },
        { "(?x)(?:" + list + ")(?![-\\w])", false },
        { "(" + list + ")(?![-\\w])", true }, // a capture group stays the one group
        { "(?<name>" + list + ")(?![-\\w])", false },
    };
    for (const auto& c : cases) {
        const std::string out = factor_word_list(c.pattern);
        EXPECT_EQ(out != c.pattern, c.rewritten) << c.pattern << "\n -> " << out;
    }
    // Case-insensitive: no branch inside a pair one character folds to ("ff", "fi", "st", "ss").
    const std::string folded = factor_word_list("(?i)(?:" + list + ")(?![-\\w])");
    EXPECT_NE(folded.find("|o(?:ffset|ffice)|"), std::string::npos) << folded; // "ffi" stays whole
    EXPECT_NE(folded.find("fi(?:rst|st)|"), std::string::npos) << folded;
    EXPECT_NE(folded.find("|pa(?:ss|st)|"), std::string::npos) << folded;
    // Case-sensitive: the tree may branch anywhere.
    const std::string plain = factor_word_list("(?:" + list + ")(?![-\\w])");
    EXPECT_NE(plain.find("|off(?:ice|set)|"), std::string::npos) << plain;
    EXPECT_NE(plain.find("|pas(?:s|t)|"), std::string::npos) << plain;
}

namespace {

// CSS keywords in several spellings, with characters that fold into ASCII letters.
const std::vector<std::string> kFoldedTexts = {
    "o\xEF\xAC\x80set OFFSET Offset offsets -offset offset- offset_x\n", // U+FB00 "ff"
    "\xEF\xAC\x81rst \xEF\xAC\x85yle pa\xC3\x9F pa\xE1\xBA\x9E \xE2\x84\xAA"
    "eyframes \xC5\xBFize\n", // fi, st, ss, K, s
    "align-items: flex; (defun foo () nil) border-top-left-radius\n",
    "BACKGROUND-POSITION-X overflow-y rx x y\n",
};

} // namespace

TEST(WordListFactoring, RewrittenPatternsOfTheCollectionMatchAlike)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    size_t rewritten = 0, spans = 0;
    std::vector<std::string> unparsed;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& source : sources) {
            const std::string changed = factor_word_list(source);
            if (changed == source)
                continue;
            ++rewritten;
            std::vector<std::string> texts = pattern_probe_texts(source);
            texts.insert(texts.end(), kFoldedTexts.begin(), kFoldedTexts.end());
            const auto before = oniguruma_match_groups(source, texts);
            const auto after = oniguruma_match_groups(changed, texts);
            ASSERT_FALSE(after.empty()) << file << ": does not compile: " << changed;
            for (const auto& groups : before)
                spans += groups.size() / 2;
            EXPECT_EQ(before, after) << file << ": " << source;
        }
    }
    EXPECT_TRUE(unparsed.empty()) << unparsed.front();
    // CSS's four lists at least: the check must have had something to check.
    EXPECT_GE(rewritten, 4u);
    EXPECT_GT(spans, 2000u);
}
