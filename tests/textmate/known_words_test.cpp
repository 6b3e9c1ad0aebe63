// The build-time table of the words every match contains gives, for every long regex of the
// collection in every anchor variant, what the analysis gives at run time, and nothing for other
// patterns.

#include <gtest/gtest.h>

#include <filesystem>

#include "pattern_probes.h"
#include "textmate/regex/known_words.h"
#include "textmate/regex/prefilter.h"
#include "textmate/regex/regex_source.h"

using namespace generator::textmate;

#ifdef GENERATOR_TEST_BUILTIN
TEST(KnownWords, TheTableAnswersAsTheAnalysisForEveryLongRegexOfTheCollection)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    size_t known = 0, with_words = 0;
    std::vector<std::string> unparsed;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& raw : sources) {
            const RegexSource source(raw);
            for (unsigned variant = 0; variant < 4; ++variant) {
                const std::string pattern(source.variant(variant));
                std::vector<std::string> words;
                bool case_insensitive = false;
                const bool found = known_contained_words(pattern, words, case_insensitive);
                if (pattern.size() < kKnownWordsFrom) {
                    EXPECT_FALSE(found) << pattern;
                    continue;
                }
                ASSERT_TRUE(found) << file << ": " << pattern;
                ++known;
                with_words += !words.empty();
                bool computed_case_insensitive = false;
                EXPECT_EQ(words, words_every_match_contains(pattern, computed_case_insensitive)) << pattern;
                EXPECT_EQ(case_insensitive, computed_case_insensitive) << pattern;
                // A pattern one byte longer, or one byte changed, is not in the table.
                std::vector<std::string> none;
                EXPECT_FALSE(known_contained_words(pattern + ")", none, case_insensitive)) << pattern;
                std::string changed = pattern;
                changed[changed.size() / 2] ^= 1;
                EXPECT_FALSE(known_contained_words(changed, none, case_insensitive)) << pattern;
            }
        }
    }
    EXPECT_TRUE(unparsed.empty());
    EXPECT_GT(known, 1000u);
    EXPECT_GT(with_words, 500u);
}
#endif
