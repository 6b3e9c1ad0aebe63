// Every regex of every tm-grammars grammar compiles with the engine's Oniguruma options, in each
// anchor variant the tokenizer can ask for.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "textmate/grammar/raw_grammar.h"
#include "textmate/regex/regex.h"
#include "textmate/regex/regex_source.h"

using namespace generator::textmate;

namespace {

// Gathers the regex texts of one raw grammar by recursing from its top-level, repository and
// injection rules through captures, nested patterns and nested repositories. The test then
// resolves the end and while texts, adds them to the others and compiles them all, collecting
// failures across grammars so that one run reports the total.
struct Walker {
    std::unordered_set<const RawRule*> seen;
    std::vector<std::string> sources;
    std::vector<std::string> end_sources; // compiled after back-reference substitution

    void rule(const RawRule* r)
    {
        // Marked before descending, so a rule reached by two paths is collected once and a cycle
        // would end here.
        if (!r || !seen.insert(r).second)
            return;
        for (const auto* s : { &r->match, &r->begin }) {
            if (*s)
                sources.emplace_back(**s);
        }
        for (const auto* s : { &r->end, &r->while_ }) {
            if (*s)
                end_sources.emplace_back(**s);
        }
        for (const auto* c : { &r->captures, &r->begin_captures, &r->end_captures, &r->while_captures }) {
            if (*c) {
                for (const auto& capture : **c)
                    rule(capture.rule);
            }
        }
        if (r->patterns) {
            for (const auto* p : *r->patterns)
                rule(p);
        }
        if (r->repository) {
            for (const auto& [name, p] : r->repository->entries)
                rule(p);
        }
    }
};

} // namespace

TEST(CompileCheck, EveryPatternOfTheCollectionCompiles)
{
    const std::filesystem::path folder = GENERATOR_TM_GRAMMARS_DIR;
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no tm-grammars at " << folder;
    size_t grammars = 0, patterns = 0;
    std::vector<std::string> failures;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto grammar = parse_raw_grammar(text.str());
        ASSERT_NE(grammar, nullptr) << entry.path();
        ++grammars;
        // Fresh for each grammar: `seen` holds addresses of rules that die with `grammar`, and a
        // later grammar could reuse them and have its rules skipped.
        Walker walker;
        if (grammar->patterns) {
            for (const auto* p : *grammar->patterns)
                walker.rule(p);
        }
        for (const auto& [name, p] : grammar->repository.entries)
            walker.rule(p);
        for (const auto& [selector, p] : grammar->injections)
            walker.rule(p);
        // `end`/`while` are compiled with their back-references replaced by the begin captures (here
        // all empty), as the tokenizer does.
        for (const auto& source : walker.end_sources) {
            RegexSource s(source);
            // Appends to `sources` while iterating `end_sources`, so the loop's iterators stay
            // valid.
            walker.sources.push_back(
                s.has_back_references() ? s.resolve_back_references("", nullptr, 0) : source);
        }
        for (const auto& source : walker.sources) {
            RegexSource s(source);
            // A regex with an anchor is compiled four times, as variants 0 to 3, and adds 4 to
            // `patterns`; one without adds 1.
            for (unsigned variant = 0; variant < (s.has_anchor() ? 4u : 1u); ++variant) {
                ++patterns;
                Regex regex(s.variant(variant));
                if (!regex.valid())
                    failures.push_back(
                        entry.path().filename().string() + ": " + regex.error() + ": " + source);
            }
        }
    }
    // Floors that keep a nearly empty folder from passing. The second counts compiled variants,
    // not distinct regexes.
    EXPECT_GE(grammars, 250u);
    EXPECT_GE(patterns, 30000u);
    // The message is evaluated only when the expectation fails, so `front()` never runs on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}
