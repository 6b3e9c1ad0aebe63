// Which regexes of a list a text rules out by the words their matches need.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textmate/regex/prefilter.h"
#include "textmate/regex/word_presence.h"

using namespace generator::textmate;

namespace {

std::string possible_in(const WordPresence& presence, std::string_view text)
{
    std::vector<char> possible;
    auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    presence.scan(begin, begin + text.size(), possible);
    std::string out;
    for (char p : possible)
        out += p ? '1' : '0';
    return out;
}

WordPresence presence_of(const std::vector<std::string>& patterns)
{
    std::vector<WordPresence::Member> members;
    for (const auto& p : patterns) {
        WordPresence::Member m;
        m.words = words_every_match_contains(p, m.case_insensitive);
        members.push_back(std::move(m));
    }
    return WordPresence(members);
}

} // namespace

TEST(WordPresence, TextsRuleOutRegexesWhoseWordsTheyLack)
{
    const WordPresence presence = presence_of({
        R"(\b(class)\s+(\w+))", // class
        R"(\b(?:if|elsif|unless)\b)", // if, elsif, unless
        R"(\w+)", // no words: always possible
        R"((?i)\bselect\b)", // select, in any case
        R"(\s*(//).*$)", // //
    });
    ASSERT_TRUE(presence.useful());
    const struct {
        const char* text;
        const char* possible;
    } cases[] = {
        { "x = 1\n", "00100" },
        { "class Foo\n", "10100" },
        { "Class Foo // note\n", "10101" }, // case is ignored for all: only more is let through
        { "  elsif x\n", "01100" },
        { "a notify b\n", "01100" }, // a word inside a longer one still counts
        { "SeLeCt *\n", "00110" },
        { "caf\xC3\xA9\n", "00110" }, // non-ASCII may fold into a case-insensitive word
        { "", "00100" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(possible_in(presence, c.text), c.possible) << c.text;
}

TEST(WordPresence, WithoutWordsItIsNotUseful)
{
    EXPECT_FALSE(presence_of({ R"(\w+)", R"([a-z]+\d)" }).useful());
}
