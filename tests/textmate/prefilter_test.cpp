// The literal prefilter: which patterns get one, which positions it lets through, and that it never
// rejects a position where Oniguruma finds a match (checked on every pattern of the collection).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "textmate/prefilter.h"
#include "textmate/raw_grammar.h"
#include "textmate/regex.h"

using namespace generator::textmate;

namespace {

std::string passing_positions(const LiteralPrefilter& filter, std::string_view text)
{
    std::string out;
    auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i <= text.size(); ++i) {
        if (filter.may_match_at(begin + i, begin + text.size()))
            out += (out.empty() ? "" : " ") + std::to_string(i);
    }
    return out;
}

struct FilterCase {
    const char* name;
    const char* pattern;
    const char* text;
    const char* passing; // positions let through; nullptr: the pattern gets no prefilter
};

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
    { "\\G depends on the search start", R"(\G(?:foo|bar))", "foo", nullptr },
    { "extended mode", R"((?x) (?: foo | bar ))", "foo", nullptr },
    { "alternative without a literal", R"((?:foo|\w+))", "foo", nullptr },
    { "optional group", R"((?:foo|bar)?baz)", "baz", nullptr },
    { "alternation outside the group", R"(\b(?:foo|bar)\b|baz)", "baz", nullptr },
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
            EXPECT_FALSE(filter) << c.name;
            continue;
        }
        ASSERT_TRUE(filter) << c.name;
        EXPECT_EQ(passing_positions(*filter, c.text), c.passing) << c.name;
    }
}

namespace {

void collect_sources(const RawRule* r, std::set<const RawRule*>& seen, std::vector<std::string>& out)
{
    if (!r || !seen.insert(r).second)
        return;
    for (const auto* s : { &r->match, &r->begin, &r->end, &r->while_ }) {
        if (*s)
            out.emplace_back(**s);
    }
    for (const auto* c : { &r->captures, &r->begin_captures, &r->end_captures, &r->while_captures }) {
        if (*c) {
            for (const auto& capture : **c)
                collect_sources(capture.rule, seen, out);
        }
    }
    if (r->patterns) {
        for (const auto* p : *r->patterns)
            collect_sources(p, seen, out);
    }
    if (r->repository) {
        for (const auto& [name, p] : r->repository->entries)
            collect_sources(p, seen, out);
    }
}

// Texts likely to hold matches of a pattern: its own words in several spellings, between the
// characters that lookarounds commonly test, plus folding characters.
std::vector<std::string> probe_texts(const std::string& pattern)
{
    static const std::regex word(R"([A-Za-z_][-A-Za-z0-9_]*)");
    std::string words;
    for (auto it = std::sregex_iterator(pattern.begin(), pattern.end(), word); it != std::sregex_iterator();
         ++it)
        words += it->str() + " (" + it->str() + ")." + it->str() + ":" + it->str() + "-x\t";
    std::string upper = words, title = words;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < title.size(); ++i) {
        if (i == 0 || !std::isalnum(static_cast<unsigned char>(title[i - 1])))
            title[i] = char(std::toupper(static_cast<unsigned char>(title[i])));
    }
    return { words + "\n", upper + "\n", title + "\n",
        "\xC3\x9F \xE2\x84\xAA \xC5\xBF \xEF\xAC\x81 \xEF\xAC\x86 stra\xC3\x9F"
        "e ma\xC3\x9F\n" };
}

} // namespace

TEST(Prefilter, NeverRejectsAMatchInTheCollection)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    size_t filtered = 0, matches = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream json;
        json << in.rdbuf();
        auto grammar = parse_raw_grammar(json.str());
        ASSERT_NE(grammar, nullptr) << entry.path();
        std::set<const RawRule*> seen;
        std::vector<std::string> sources;
        if (grammar->patterns) {
            for (const auto* p : *grammar->patterns)
                collect_sources(p, seen, sources);
        }
        for (const auto& [name, p] : grammar->repository.entries)
            collect_sources(p, seen, sources);
        for (const std::string& source : sources) {
            auto filter = LiteralPrefilter::from_pattern(source);
            if (!filter)
                continue;
            ++filtered;
            Regex regex(source);
            if (!regex.valid())
                continue;
            for (const std::string& text : probe_texts(source)) {
                auto* begin = reinterpret_cast<const unsigned char*>(text.data());
                SearchText search { begin, begin + text.size(), 0 };
                for (size_t at = 0; at <= text.size(); ++at) {
                    if (at < text.size() && (begin[at] & 0xC0) == 0x80)
                        continue;
                    if (regex.match_at(search, uint32_t(at)) != SearchStatus::Match)
                        continue;
                    ++matches;
                    EXPECT_TRUE(filter->may_match_at(begin + at, begin + text.size()))
                        << entry.path().filename() << ": " << source << "\n  at " << at << " of: " << text;
                }
            }
        }
    }
    // The check must have had something to check.
    EXPECT_GT(filtered, 1000u);
    EXPECT_GT(matches, 10000u);
}
