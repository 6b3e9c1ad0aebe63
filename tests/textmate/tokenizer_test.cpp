// The tokenizer on tiny grammars: the rule features and loop guards of data/cases.json (whose
// expectations oracle/check_cases.mjs checks against the reference), and the engine's own limits.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <simdjson.h>
#include <string>
#include <vector>

#include "memory_source.h"
#include "textmate/registry.h"
#include "textmate/tokenizer.h"

using namespace generator::textmate;

namespace {

std::string scopes_below_root(const ScopeStack* s)
{
    auto names = s->names();
    std::string out;
    for (size_t i = 1; i < names.size(); ++i) {
        if (i > 1)
            out += ' ';
        out += names[i];
    }
    return out;
}

// Tokens of one line as (text, scopes without the root), equal neighbours merged.
using Rendered = std::vector<std::pair<std::string, std::string>>;

Rendered render(std::string_view line, const std::vector<LineTokenizer::Token>& tokens)
{
    Rendered out;
    const ScopeStack* last = nullptr;
    for (const auto& t : tokens) {
        std::string text(line.substr(t.start, t.end - t.start));
        if (last == t.scopes)
            out.back().first += text;
        else
            out.emplace_back(text, scopes_below_root(t.scopes));
        last = t.scopes;
    }
    return out;
}

// A grammar of one scope for the limit tests below.
struct OneGrammar {
    MemorySource source;
    Registry registry { source };
    const Grammar* grammar = nullptr;
    explicit OneGrammar(std::string json)
    {
        source.grammars["source.t"] = std::move(json);
        grammar = registry.grammar("source.t");
    }
};

struct Case {
    std::string name;
    MemorySource source;
    std::vector<std::string> lines;
    std::vector<Rendered> expected;
    std::vector<std::vector<std::tuple<uint32_t, uint32_t, std::string>>> expected_offsets;
    std::string root;
};

std::string hex_decode(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<Case> load_cases()
{
    simdjson::dom::parser parser;
    simdjson::dom::element root = parser.load(GENERATOR_TEXTMATE_CASES);
    std::vector<Case> out;
    for (simdjson::dom::element c : root["cases"].get_array()) {
        Case k;
        k.name = std::string(std::string_view(c["name"]));
        for (auto g : simdjson::dom::object(c["grammars"])) {
            if (k.root.empty())
                k.root = std::string(g.key);
            k.source.grammars[std::string(g.key)] = simdjson::minify(g.value);
        }
        simdjson::dom::object injections;
        if (c["injections"].get_object().get(injections) == simdjson::SUCCESS) {
            for (auto i : injections) {
                for (auto s : simdjson::dom::array(i.value))
                    k.source.injections[std::string(i.key)].emplace_back(std::string_view(s));
            }
        }
        simdjson::dom::array lines;
        if (c["lines"].get_array().get(lines) == simdjson::SUCCESS) {
            for (auto l : lines)
                k.lines.emplace_back(std::string_view(l));
        } else {
            for (auto l : simdjson::dom::array(c["lines_hex"]))
                k.lines.push_back(hex_decode(std::string_view(l)));
        }
        simdjson::dom::array expected;
        if (c["expected"].get_array().get(expected) == simdjson::SUCCESS) {
            for (auto line : expected) {
                Rendered r;
                for (auto token : simdjson::dom::array(line))
                    r.emplace_back(std::string_view(token.at(0)), std::string_view(token.at(1)));
                k.expected.push_back(r);
            }
        } else {
            for (auto line : simdjson::dom::array(c["expected_offsets"])) {
                std::vector<std::tuple<uint32_t, uint32_t, std::string>> r;
                for (auto token : simdjson::dom::array(line))
                    r.emplace_back(uint32_t(int64_t(token.at(0))), uint32_t(int64_t(token.at(1))),
                        std::string(std::string_view(token.at(2))));
                k.expected_offsets.push_back(r);
            }
        }
        out.push_back(std::move(k));
    }
    return out;
}

} // namespace

TEST(TokenizerCases, EveryCaseGivesTheExpectedTokens)
{
    auto cases = load_cases();
    ASSERT_GE(cases.size(), 15u);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Registry registry(c.source);
        const Grammar* grammar = registry.grammar(c.root);
        ASSERT_NE(grammar, nullptr);
        LineTokenizer tokenizer(*grammar);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            SCOPED_TRACE("line " + std::to_string(i + 1));
            auto tokens = tokenizer.tokenize_line(c.lines[i]);
            // Contiguous, in order, covering the line exactly.
            uint32_t at = 0;
            for (const auto& t : tokens) {
                EXPECT_EQ(t.start, at);
                EXPECT_GT(t.end, t.start);
                at = t.end;
            }
            EXPECT_EQ(at, c.lines[i].size());
            if (!c.expected.empty()) {
                EXPECT_EQ(render(c.lines[i], tokens), c.expected.at(i));
            } else {
                std::vector<std::tuple<uint32_t, uint32_t, std::string>> got;
                for (const auto& t : tokens)
                    got.emplace_back(t.start, t.end, scopes_below_root(t.scopes));
                EXPECT_EQ(got, c.expected_offsets.at(i));
            }
        }
    }
}

TEST(TokenizerGuards, LoopGuardsAreReported)
{
    OneGrammar g(R"J({"scopeName":"source.t","patterns":[{"begin":"(?=a)","end":"(?=a)","name":"zero"}]})J");
    LineTokenizer tokenizer(*g.grammar);
    tokenizer.tokenize_line("xab");
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::NotAdvancing);
    tokenizer.tokenize_line("xyz"); // still inside, no "a" to loop on
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::None);
}

TEST(TokenizerGuards, LineLengthCapAtAndOverTheLimit)
{
    // The run of x is one token: a line at the cap stays far within the time budget, even under
    // the sanitizers on a busy machine (as 20,000 tokens of one x it took 0.5 s there).
    OneGrammar g(R"J({"scopeName":"source.t","patterns":[
        {"begin":"/\\*","end":"\\*/","name":"comment"},{"match":"x+","name":"x"}]})J");
    LineTokenizer tokenizer(*g.grammar);
    tokenizer.tokenize_line("/*");
    // Over the cap: one token with the current scopes, and the comment stays open although the
    // line closes it.
    std::string over = "*/" + std::string(kMaxLineBytes - 1, 'x');
    auto tokens = tokenizer.tokenize_line(over);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].end, over.size());
    EXPECT_EQ(scopes_below_root(tokens[0].scopes), "comment");
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::LineLength);
    // At the cap: tokenized, and the comment closes.
    std::string at = "*/" + std::string(kMaxLineBytes - 2, 'x');
    tokens = tokenizer.tokenize_line(at);
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::None);
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(scopes_below_root(tokens[0].scopes), "comment");
    EXPECT_EQ(scopes_below_root(tokens[1].scopes), "x");
    EXPECT_EQ(tokens.back().end, at.size());
}

TEST(TokenizerGuards, StackDepthIsBounded)
{
    OneGrammar g(R"J({"scopeName":"source.t","patterns":[{"include":"#p"}],"repository":{
        "p":{"begin":"\\(","end":"\\)","name":"p","patterns":[{"include":"#p"}]}}})J");
    LineTokenizer tokenizer(*g.grammar);
    std::string line(kMaxStackDepth + 500, '(');
    auto tokens = tokenizer.tokenize_line(line);
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::StackDepth);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().end, line.size());
    EXPECT_LE(tokens.back().scopes->depth, kMaxStackDepth + 1);
    // The stack is kept: a following line continues at the cap, one level below after a ")".
    tokens = tokenizer.tokenize_line(")");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].scopes->depth, kMaxStackDepth);
}

TEST(TokenizerGuards, CaptureRetokenizingNestsBoundedly)
{
    // Each match's capture is retokenized with the grammar itself: without a bound this recurses
    // for ever (the reference overflows its stack).
    OneGrammar g(R"J({"scopeName":"source.t","patterns":[
        {"match":"a","name":"a","captures":{"0":{"patterns":[{"include":"$self"}]}}}]})J");
    LineTokenizer tokenizer(*g.grammar);
    auto tokens = tokenizer.tokenize_line("aa");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1].end, 2u);
    EXPECT_EQ(tokens[0].scopes->depth, 1 + kMaxCaptureNesting);
}

TEST(TokenizerGuards, CatastrophicBacktrackingIsBoundedAndDegradesToPlainText)
{
    // `^(a|a)*$` backtracks exponentially on a's followed by a b. Short lines are scanned as one
    // regex set, which fails as a whole (the reference's behaviour): the line stays plain. Long
    // lines search regex by regex: only the failing regex drops out, `b` still matches.
    OneGrammar g(
        R"J({"scopeName":"source.t","patterns":[{"match":"^(a|a)*$","name":"bad"},{"match":"b","name":"b"}]})J");
    LineTokenizer tokenizer(*g.grammar);
    const auto started = std::chrono::steady_clock::now();
    std::string short_line = std::string(40, 'a') + "b";
    auto tokens = tokenizer.tokenize_line(short_line);
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::RetryLimit);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(scopes_below_root(tokens[0].scopes), "");
    std::string long_line = std::string(1200, 'a') + "b";
    tokens = tokenizer.tokenize_line(long_line);
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::RetryLimit);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(scopes_below_root(tokens[1].scopes), "b");
    // Not a speed target, a hang detector: unbounded, either line would take far longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    tokens = tokenizer.tokenize_line("aab");
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::None);
    EXPECT_EQ(render("aab", tokens), (Rendered { { "aa", "" }, { "b", "b" } }));
}

TEST(TokenizerGuards, SlowLinesSpendABudgetAfterWhichLinesStayPlain)
{
    // From every `a`, the lookahead runs to the line's end and back, looking for a `c`: quadratic
    // in the line, a tenth of a second or so for each of these lines, yet under the retry limits.
    // The lookahead is not the pattern's end, so no start filter can rule positions out.
    OneGrammar g(R"J({"scopeName":"source.t","patterns":[
        {"match":"a(?=[ab]*c)b?","name":"m"},{"match":"x","name":"x"}]})J");
    LineTokenizer tokenizer(*g.grammar);
    const std::string slow = "c" + std::string(5000, 'a');
    const auto started = std::chrono::steady_clock::now();
    int tokenized = 0;
    for (int i = 0; i < 200 && tokenizer.last_guard() != LineTokenizer::Guard::TimeBudget; ++i) {
        tokenizer.tokenize_line(slow);
        tokenized += tokenizer.last_guard() == LineTokenizer::Guard::None;
    }
    ASSERT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::TimeBudget);
    EXPECT_GT(tokenized, 1);
    // Not a speed target, a hang detector: 200 such lines take far longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // From then on every line keeps the current scopes, however quick it would be.
    auto tokens = tokenizer.tokenize_line("axa");
    EXPECT_EQ(tokenizer.last_guard(), LineTokenizer::Guard::TimeBudget);
    EXPECT_EQ(render("axa", tokens), (Rendered { { "axa", "" } }));
}

TEST(TokenizerGuards, EmptyLinesAndMissingGrammars)
{
    OneGrammar g(R"J({"scopeName":"source.t","patterns":[{"match":"x","name":"x"}]})J");
    LineTokenizer tokenizer(*g.grammar);
    EXPECT_TRUE(tokenizer.tokenize_line("").empty());
    EXPECT_EQ(g.registry.grammar("source.none"), nullptr);
    MemorySource bad;
    bad.grammars["source.bad"] = "not json";
    Registry registry(bad);
    EXPECT_EQ(registry.grammar("source.bad"), nullptr);
}

// A list's regexes are compiled when a text may need them: the keyword rules only once a line
// holds their words, and they match as if compiled up front.
TEST(TokenizerCompiling, RegexesCompileWhenATextMayNeedThem)
{
    OneGrammar g(R"J({"scopeName":"source.t","patterns":[
        {"match":"\\b(alpha)\\b","name":"a"},{"match":"\\b(beta)\\b","name":"b"},
        {"match":"\\b(gamma)\\b","name":"c"},{"match":"[0-9]+","name":"n"}]})J");
    LineTokenizer tokenizer(*g.grammar);
    const struct {
        const char* line;
        Rendered tokens;
        size_t compiled; // regexes compiled after the line
    } lines[] = {
        { "delta 42", { { "delta ", "" }, { "42", "n" } }, 1 },
        { "beta alphabet", { { "beta", "b" }, { " alphabet", "" } }, 3 },
        { "gamma 7 alpha", { { "gamma", "c" }, { " ", "" }, { "7", "n" }, { " ", "" }, { "alpha", "a" } },
            4 },
    };
    for (const auto& l : lines) {
        EXPECT_EQ(render(l.line, tokenizer.tokenize_line(l.line)), l.tokens) << l.line;
        EXPECT_EQ(g.grammar->compiled_regex_count(), l.compiled) << l.line;
    }
}
