// Lazy compilation against the eager walk: for every grammar of the collection, the rule graph that
// the lazy mode compiles, forced out breadth first, must be the eager one rule for rule; and tokens
// must agree where only part of the graph was ever compiled.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "memory_source.h"
#include "textmate/grammar/file_grammar_source.h"
#include "textmate/grammar/grammar.h"
#include "textmate/grammar/lazy_checks.h"
#include "textmate/registry.h"
#include "textmate/tokenizer.h"
#if GENERATOR_TEST_BUILTIN
#include "textmate/collection/collection.h"
#endif

using namespace generator::textmate;

namespace {

Grammar& compiled(const Grammar* grammar)
{
    // Tests own the grammar alone; the tokenizer takes the same liberty under the mutex.
    auto& g = const_cast<Grammar&>(*grammar);
    std::lock_guard lock(g.mutex());
    g.compile_all();
    return g;
}

// Compares two rule graphs structurally. Rules are paired on first meeting; a rule met again must
// meet its partner again, which checks that shared rules and cycles sit in the same places.
class GraphComparison {
public:
    std::vector<std::string> differences;

    void rules(const Rule* lazy, const Rule* eager, const std::string& path)
    {
        while (lazy && lazy->stand_in && lazy->patterns.size() == 1)
            lazy = lazy->patterns[0];
        if (!lazy || !eager) {
            if (lazy != eager)
                note(path, "rule missing on one side");
            return;
        }
        if (lazy->stand_in) {
            note(path, "stand-in never compiled");
            return;
        }
        auto [it, fresh] = m_pairs.try_emplace(lazy, eager);
        auto [back, fresh_back] = m_back.try_emplace(eager, lazy);
        if (!fresh || !fresh_back) {
            if (it->second != eager || back->second != lazy)
                note(path, "shared differently");
            return;
        }
        if (lazy->kind != eager->kind)
            return note(path, "kind");
        names(lazy->name, eager->name, path + ".name");
        names(lazy->content_name, eager->content_name, path + ".contentName");
        if (lazy->begin.source() != eager->begin.source())
            note(path,
                "begin " + std::string(lazy->begin.source()) + " vs " + std::string(eager->begin.source()));
        if (lazy->end.source() != eager->end.source())
            note(path, "end");
        if (lazy->apply_end_pattern_last != eager->apply_end_pattern_last)
            note(path, "applyEndPatternLast");
        if (lazy->has_missing_patterns != eager->has_missing_patterns)
            note(path, "missing patterns");
        captures(lazy->begin_captures, eager->begin_captures, path + ".beginCaptures");
        captures(lazy->end_captures, eager->end_captures, path + ".endCaptures");
        if (lazy->patterns.size() != eager->patterns.size()) {
            note(path,
                "patterns " + std::to_string(lazy->patterns.size()) + " vs "
                    + std::to_string(eager->patterns.size()));
            return;
        }
        for (size_t i = 0; i < lazy->patterns.size(); ++i)
            rules(lazy->patterns[i], eager->patterns[i], path + "/" + std::to_string(i));
    }

private:
    void note(const std::string& path, const std::string& what)
    {
        if (differences.size() < 5)
            differences.push_back(path + ": " + what);
    }

    void names(const NameTemplate& a, const NameTemplate& b, const std::string& path)
    {
        if (a.present != b.present || a.text != b.text)
            note(path, std::string(a.text) + " vs " + std::string(b.text));
    }

    void captures(const Captures& a, const Captures& b, const std::string& path)
    {
        if (a.size() != b.size())
            return note(path, "count");
        for (size_t i = 0; i < a.size(); ++i) {
            std::string at = path + "[" + std::to_string(i) + "]";
            if (a[i].has_value() != b[i].has_value()) {
                note(at, "presence");
                continue;
            }
            if (!a[i])
                continue;
            names(a[i]->name, b[i]->name, at + ".name");
            names(a[i]->content_name, b[i]->content_name, at + ".contentName");
            rules(a[i]->retokenize, b[i]->retokenize, at + ".patterns");
        }
    }

    std::unordered_map<const Rule*, const Rule*> m_pairs, m_back;
};

// Tokens of `lines` as text, one "start-end scopes" per token.
std::vector<std::string> tokens_of(const Grammar& grammar, const std::vector<std::string>& lines)
{
    LineTokenizer tokenizer(grammar);
    std::vector<std::string> out;
    for (const auto& line : lines) {
        for (const auto& t : tokenizer.tokenize_line(line)) {
            std::string text = std::to_string(t.start) + "-" + std::to_string(t.end);
            for (auto name : t.scopes->names())
                text += " " + std::string(name);
            out.push_back(text);
        }
        out.push_back("|");
    }
    return out;
}

std::vector<std::string> grammar_folders()
{
    return { GENERATOR_TM_GRAMMARS_DIR, GENERATOR_EXTRA_GRAMMARS_DIR };
}

// Both modes over every grammar of a source; the lazy one compiles in its own order: the root
// first, then whatever the breadth-first walk reaches, other grammars last.
void expect_same_graphs(const GrammarSource& source, const std::vector<std::string>& scopes)
{
    Registry lazy_registry(source, CompileMode::Lazy);
    Registry eager_registry(source, CompileMode::Eager);
    size_t root_eager = 0, copied = 0;
    for (const std::string& scope : scopes) {
        Grammar& lazy = compiled(lazy_registry.grammar(scope));
        Grammar& eager = compiled(eager_registry.grammar(scope));
        GraphComparison compare;
        compare.rules(lazy.root_rule(), eager.root_rule(), "root");
        ASSERT_EQ(lazy.injections().size(), eager.injections().size()) << scope;
        for (size_t i = 0; i < lazy.injections().size(); ++i) {
            EXPECT_EQ(lazy.injections()[i].priority, eager.injections()[i].priority) << scope;
            compare.rules(
                lazy.injections()[i].rule, eager.injections()[i].rule, "injection " + std::to_string(i));
        }
        std::ostringstream report;
        for (const auto& d : compare.differences)
            report << "\n  " << d;
        EXPECT_TRUE(compare.differences.empty()) << scope << report.str();
        root_eager += lazy.compiled_eagerly();
        copied += lazy.copied_from_full_compile();
    }
    std::printf("%zu grammars: %zu compiled eagerly from the root, %zu copied in part from a full compile\n",
        scopes.size(), root_eager, copied);
}

} // namespace

TEST(LazyCompile, EveryGrammarCompilesToTheEagerRuleGraph)
{
    if (!std::filesystem::is_directory(GENERATOR_TM_GRAMMARS_DIR))
        GTEST_SKIP() << "no tm-grammars at " << GENERATOR_TM_GRAMMARS_DIR;
    FileGrammarSource source(grammar_folders());
    EXPECT_GT(source.scope_names().size(), 250u);
    expect_same_graphs(source, source.scope_names());
}

#if GENERATOR_TEST_BUILTIN
// The same through the built-in collection, whose hints come from a build step.
TEST(LazyCompile, EveryBuiltinGrammarCompilesToTheEagerRuleGraph)
{
    std::vector<std::string> scopes;
    for (const auto& info : builtin_grammars())
        scopes.push_back(info.scope_name);
    expect_same_graphs(builtin_grammar_source(), scopes);
}

// The facts the build step stored are those the checks work out at run time from the same
// grammars, for every scope, and so are the repository names it says each grammar defines (a source
// that answered differently, or stale facts, would make the lazy mode trust an order it has not
// checked, or include a rule that is not there).
TEST(LazyCompile, BuiltinLazyFactsAreThoseTheChecksWorkOut)
{
    const GrammarSource& source = builtin_grammar_source();
    std::map<std::string, std::unique_ptr<RawGrammar>, std::less<>> parsed;
    auto lookup = [&](std::string_view scope) -> const RawGrammar* {
        auto it = parsed.find(scope);
        if (it == parsed.end()) {
            auto json = source.grammar_json(scope);
            it = parsed.emplace(std::string(scope), json ? parse_raw_grammar(*json) : nullptr).first;
        }
        return it->second.get();
    };
    LazyChecks checks(
        lookup, [&](std::string_view scope) { return source.presence(scope); },
        [&](std::string_view scope) { return source.names_included_from_outside(scope); });
    size_t known = 0, copied = 0, names = 0;
    for (const auto& info : builtin_grammars()) {
        const RawGrammar* raw = lookup(info.scope_name);
        ASSERT_NE(raw, nullptr) << info.scope_name;
        auto stored = source.lazy_facts(info.scope_name);
        if (raw->scope_name != info.scope_name) {
            EXPECT_FALSE(stored) << info.scope_name << " is served under another name than its own";
            continue;
        }
        ASSERT_TRUE(stored) << info.scope_name;
        EXPECT_EQ(*stored, checks.facts(info.scope_name, *raw)) << info.scope_name;
        EXPECT_EQ(source.defines(info.scope_name, ""), std::optional<bool>(true)) << info.scope_name;
        for (const auto& name :
            source.names_included_from_outside(info.scope_name).value_or(std::vector<std::string>())) {
            EXPECT_EQ(source.defines(info.scope_name, name), raw->repository.find(name) != nullptr)
                << info.scope_name << "#" << name;
            ++names;
        }
        ++known;
        copied += stored->embedded == EmbeddedCompile::Copied;
    }
    EXPECT_GT(known, 250u);
    EXPECT_GT(copied, 0u); // the checks do say no to some grammars
    EXPECT_GT(names, 100u);
}
#endif

// Small grammars where the first line compiles rules in an order other than the eager walk's, and
// the order shows in the tokens: the lazy mode must still tokenize as the eager one, on demand
// where it can tell the order does not matter and from a full compile where it cannot.
TEST(LazyCompile, OrderTheEagerWalkShowsIsKept)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string, std::less<>> grammars;
        std::vector<std::string> injections; // into source.r
        std::vector<std::string> lines;
        bool copied; // from a full compile, rather than compiled on demand
    };
    const std::vector<Case> cases = {
        { "the first way into a grammar fixes what a nested repository resolves",
            {
                { "source.r", R"J({"scopeName":"source.r","patterns":[
                    {"begin":"<","end":">","name":"angle","patterns":[{"include":"source.b#one"}]},
                    {"begin":"\\[","end":"\\]","name":"square","patterns":[{"include":"source.b"}]}]})J" },
                // `shared` resolves `#x` to the inner rule when reached through `wrap`, but the
                // eager walk reaches it first through `one`.
                { "source.b", R"J({"scopeName":"source.b","patterns":[{"include":"#wrap"}],"repository":{
                    "wrap":{"repository":{"x":{"match":"x","name":"inner.x"}},"patterns":[{"include":"#shared"}]},
                    "shared":{"patterns":[{"include":"#x"}]},
                    "x":{"match":"x","name":"outer.x"},
                    "one":{"patterns":[{"include":"#shared"}]}}})J" },
            },
            {}, { "[x]", "<x>" }, false },
        { "$base of an embedded grammar comes from the root even when an injection reaches it first",
            {
                { "source.r", R"J({"scopeName":"source.r","patterns":[
                    {"begin":"\\[","end":"\\]","name":"square","patterns":[{"include":"source.c"}]},
                    {"match":"r","name":"r.word"}]})J" },
                { "inj.j", R"J({"scopeName":"inj.j","injectionSelector":"L:source.r","patterns":[
                    {"begin":"<","end":">","name":"angle","patterns":[{"include":"source.c"}]}]})J" },
                { "source.c",
                    R"J({"scopeName":"source.c","patterns":[{"match":"c","name":"c.word"},{"include":"$base"}]})J" },
            },
            { "inj.j" }, { "<r c>", "[r c]" }, true },
        { "a grammar without nested repositories or $base is compiled on demand",
            {
                { "source.r", R"J({"scopeName":"source.r","patterns":[
                    {"begin":"\\[","end":"\\]","name":"square","patterns":[{"include":"source.c"}]}]})J" },
                { "source.c",
                    R"J({"scopeName":"source.c","patterns":[{"include":"#w"},{"include":"source.missing"}],
                    "repository":{"w":{"match":"c","name":"c.word"}}})J" },
            },
            {}, { "c [c]" }, false },
        { "the root's own rules wait for their first scan, but not one whose includes may all go missing",
            {
                // Eager compiling drops `gone` (its only include is missing) and so `[` ... `]` never
                // holds it; a stand-in for it would be kept.
                { "source.r", R"J({"scopeName":"source.r","patterns":[
                    {"begin":"\\[","end":"\\]","name":"square","patterns":[{"include":"#kept"},{"include":"#gone"}]},
                    {"include":"#gone"},{"match":"r","name":"r.word"}],
                    "repository":{"kept":{"match":"k","name":"k.word"},
                    "gone":{"patterns":[{"include":"source.missing"}]}}})J" },
            },
            {}, { "r [k r]", "[r]" }, false },
    };
    for (const auto& c : cases) {
        MemorySource source;
        source.grammars = c.grammars;
        source.injections["source.r"] = c.injections;
        Registry lazy_registry(source, CompileMode::Lazy);
        Registry eager_registry(source, CompileMode::Eager);
        const Grammar* lazy = lazy_registry.grammar("source.r");
        const Grammar* eager = eager_registry.grammar("source.r");
        EXPECT_EQ(tokens_of(*lazy, c.lines), tokens_of(*eager, c.lines)) << c.name;
        EXPECT_EQ(lazy->copied_from_full_compile(), c.copied) << c.name;
        EXPECT_FALSE(lazy->compiled_eagerly()) << c.name;
        GraphComparison compare;
        compare.rules(compiled(lazy).root_rule(), compiled(eager).root_rule(), "root");
        EXPECT_TRUE(compare.differences.empty()) << c.name;
    }
}

// Tokens of a document with fenced code in several languages, from a fresh lazy registry (which
// compiles the fences' grammars only on reaching them) and an eager one.
TEST(LazyCompile, MarkdownFencesTokenizeAsEagerWhileCompilingLess)
{
    if (!std::filesystem::is_directory(GENERATOR_TM_GRAMMARS_DIR))
        GTEST_SKIP() << "no tm-grammars at " << GENERATOR_TM_GRAMMARS_DIR;
    FileGrammarSource source(grammar_folders());
    const std::vector<std::string> document = {
        "# Title",
        "",
        "Some *text* with `code`.",
        "",
        "```js",
        "const x = `a ${b}`; // c",
        "```",
        "",
        "```python",
        "def f(x): return x ** 2",
        "```",
        "",
        "```ruby",
        "puts <<~SQL",
        "  SELECT 1",
        "SQL",
        "```",
    };
    Registry lazy_registry(source, CompileMode::Lazy);
    Registry eager_registry(source, CompileMode::Eager);
    const Grammar* lazy = lazy_registry.grammar("text.html.markdown");
    const Grammar* eager = eager_registry.grammar("text.html.markdown");
    LineTokenizer lazy_tokens(*lazy), eager_tokens(*eager);
    for (size_t i = 0; i < document.size(); ++i) {
        auto a = lazy_tokens.tokenize_line(document[i]);
        auto b = eager_tokens.tokenize_line(document[i]);
        ASSERT_EQ(a.size(), b.size()) << "line " << i + 1;
        for (size_t t = 0; t < a.size(); ++t) {
            EXPECT_EQ(a[t].start, b[t].start) << "line " << i + 1;
            EXPECT_EQ(a[t].end, b[t].end) << "line " << i + 1;
            EXPECT_EQ(a[t].scopes->names(), b[t].scopes->names()) << "line " << i + 1;
        }
        if (i == 2) {
            // Only the Markdown text so far: a small part of the 90-odd grammars it reaches.
            EXPECT_LT(lazy->rule_count() * 4, eager->rule_count());
        }
    }
}
