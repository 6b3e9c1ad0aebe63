// Lookbehinds taken out of case-insensitive matching: which are, and that every rewritten pattern
// of the collection matches where the original does.

#include <gtest/gtest.h>

#include <filesystem>

#include "pattern_probes.h"
#include "textmate/regex/lookbehind_rewrite.h"

using namespace generator::textmate;

TEST(LookbehindRewrite, WrapsOnlyLetterFreeLookbehindsUnderCaseInsensitivity)
{
    const struct {
        const char* pattern;
        const char* rewritten;
    } cases[] = {
        { R"((?i)(?<![-\w])(red|blue))", R"((?i)(?-i:(?<![-\w]))(red|blue))" },
        { R"((?i:(?<=^|[(,;}\s]|\*/)x))", R"((?i:(?-i:(?<=^|[(,;}\s]|\*/))x))" },
        { R"(\b(?i)(?<!\.)(abort)\b(?<=\d))", R"(\b(?i)(?-i:(?<!\.))(abort)\b(?-i:(?<=\d)))" },
        { R"((?<![-\w])(red|blue))", nullptr }, // never case-insensitive
        { R"((?i)(?<=class\s)\w+)", nullptr }, // letters fold
        { R"((?i)(?<=\p{Lu})x)", nullptr }, // a property names letters
        { R"((?i)(?<=\x41)x)", nullptr }, // a code that may be a letter
        { R"((?ix) (?<! \w ) x)", nullptr }, // extended mode
        { R"((?i)[(?<!]x)", nullptr }, // inside a class it is no lookbehind
        { R"((?i)(?<=(?i)-)x)", nullptr }, // options inside
    };
    for (const auto& c : cases)
        EXPECT_EQ(unfold_lookbehinds(c.pattern), c.rewritten ? c.rewritten : c.pattern) << c.pattern;
}

namespace {

// Texts around the characters lookbehinds test, with letters in both cases and folding characters.
const std::vector<std::string> kTexts = {
    "color: Red; a-blue .x #y (z) 12px\tBORDER-top:0 --var\n",
    "\xC3\x9F \xE2\x84\xAA-ok \xC5\xBF S s K k select SELECT .Select 1e5 0x1F\n",
    "@media (min-width: 10px) { a:hover::before, *+b > c ~ d }\n",
    "$x = $Y->Foo::bar(1, 'two', \"Three\"); // End\n",
};

// The fixed texts plus the pattern's own words after the characters its lookbehinds test, in
// several spellings.
std::vector<std::string> probe_texts(const std::string& pattern)
{
    std::vector<std::string> texts = kTexts;
    std::string words;
    for (size_t i = 0, n = 0; i < pattern.size() && n < 80;) {
        size_t j = i;
        while (
            j < pattern.size() && (std::isalnum(static_cast<unsigned char>(pattern[j])) || pattern[j] == '_'))
            ++j;
        if (j > i) {
            const std::string w = pattern.substr(i, j - i);
            words += w + " -" + w + " ." + w + "(" + w + ":" + w + "\t$" + w + "@" + w + " ";
            ++n;
        }
        i = j + 1;
    }
    std::string upper = words;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    texts.push_back(words + "\n");
    texts.push_back(upper + "\n");
    return texts;
}

} // namespace

TEST(LookbehindRewrite, RewrittenPatternsOfTheCollectionMatchAlike)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    size_t rewritten = 0, matches = 0;
    std::vector<std::string> unparsed;
    for (const auto& [file, sources] : patterns_of_grammars(folder, unparsed)) {
        for (const std::string& source : sources) {
            const std::string changed = unfold_lookbehinds(source);
            if (changed == source)
                continue;
            ++rewritten;
            const auto texts = probe_texts(source);
            const auto before = oniguruma_match_starts(source, texts);
            const auto after = oniguruma_match_starts(changed, texts);
            for (const auto& starts : before)
                matches += starts.size();
            EXPECT_EQ(before, after) << file << ": " << source;
        }
    }
    EXPECT_TRUE(unparsed.empty()) << unparsed.front();
    // The check must have had something to check.
    EXPECT_GT(rewritten, 200u);
    EXPECT_GT(matches, 2000u);
}
