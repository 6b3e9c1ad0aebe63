// A grammar's caches of what texts made (resolved `end` patterns, scope stacks with names from
// captures) stay within their limits: emptied once the last tokenizer ends past a limit, kept at it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memory_source.h"
#include "textmate/registry.h"
#include "textmate/tokenizer.h"

using namespace generator::textmate;

namespace {

// Heredocs whose `end` is the delimiter of their `begin` (a resolved end per delimiter), and
// variables whose scope name is the variable's name (a scope stack per name).
constexpr const char* kGrammar = R"J({"scopeName":"source.t","patterns":[
  {"begin":"<<(\\w+)$","end":"^\\1$","name":"string.heredoc"},
  {"match":"@(\\w+)","name":"variable.$1"}]})J";

struct TextGrammar {
    MemorySource source;
    Registry registry { source };
    const Grammar* grammar = nullptr;
    TextGrammar()
    {
        source.grammars["source.t"] = kGrammar;
        grammar = registry.grammar("source.t");
    }
    TextCacheUsage usage() const
    {
        std::lock_guard lock(grammar->mutex());
        return grammar->text_cache_usage();
    }
};

// The scopes of each token, below the root.
std::vector<std::string> scopes_of(LineTokenizer& tokenizer, std::string_view line)
{
    std::vector<std::string> out;
    for (const auto& token : tokenizer.tokenize_line(line)) {
        auto names = token.scopes->names();
        std::string joined;
        for (size_t i = 1; i < names.size(); ++i)
            joined += (i > 1 ? " " : "") + std::string(names[i]);
        out.push_back(joined);
    }
    return out;
}

void heredoc(LineTokenizer& tokenizer, const std::string& delimiter)
{
    tokenizer.tokenize_line("<<" + delimiter);
    tokenizer.tokenize_line("body");
    tokenizer.tokenize_line(delimiter);
}

std::string delimiter(size_t i, size_t length = 0)
{
    std::string d = "D" + std::to_string(i);
    return d + std::string(length > d.size() ? length - d.size() : 0, 'x');
}

// How many texts it takes to pass `limit` of what `measure` reads, with a tokenizer kept alive
// meanwhile so that nothing is emptied: the first count past the limit.
size_t count_to_pass(std::function<void(LineTokenizer&, size_t)> add,
    std::function<size_t(const TextGrammar&)> measure, size_t limit)
{
    TextGrammar g;
    LineTokenizer holder(*g.grammar);
    size_t count = 0;
    while (measure(g) <= limit)
        add(holder, count++);
    return count;
}

struct LimitRow {
    const char* name;
    std::function<void(LineTokenizer&, size_t)> add; // the text of number i
    std::function<size_t(const TextGrammar&)> measure;
    size_t limit;
    size_t emptied; // what `measure` reads at most once emptied
};

TEST(GrammarTextCaches, KeptAtTheirLimitsAndEmptiedJustOver)
{
    auto ends = [](const TextGrammar& g) { return g.usage().resolved_ends; };
    auto end_bytes = [](const TextGrammar& g) { return g.usage().resolved_end_bytes; };
    auto stacks = [](const TextGrammar& g) { return g.usage().scope_stacks; };
    auto stack_bytes = [](const TextGrammar& g) { return g.usage().scope_stack_bytes; };
    auto short_heredoc = [](LineTokenizer& t, size_t i) { heredoc(t, delimiter(i)); };
    auto long_heredoc = [](LineTokenizer& t, size_t i) { heredoc(t, delimiter(i, 2000)); };
    auto short_name = [](LineTokenizer& t, size_t i) { t.tokenize_line("@v" + std::to_string(i)); };
    auto long_name = [](LineTokenizer& t, size_t i) { t.tokenize_line("@" + delimiter(i, 2000)); };
    const LimitRow rows[] = {
        { "resolved ends by count", short_heredoc, ends, kResolvedEndLimits.entries, 0 },
        { "resolved ends by bytes", long_heredoc, end_bytes, kResolvedEndLimits.bytes, 0 },
        // The root's scope stack is made again at once.
        { "scope stacks by count", short_name, stacks, kScopeStackLimits.entries, 1 },
        { "scope stacks by bytes", long_name, stack_bytes, kScopeStackLimits.bytes, 1024 },
    };
    for (const LimitRow& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t over = count_to_pass(row.add, row.measure, row.limit);
        for (size_t count : { over - 1, over }) {
            SCOPED_TRACE(count);
            TextGrammar g;
            size_t during = 0;
            {
                LineTokenizer tokenizer(*g.grammar);
                for (size_t i = 0; i < count; ++i)
                    row.add(tokenizer, i);
                during = row.measure(g);
                EXPECT_EQ(during > row.limit, count == over); // nothing goes while it lives
            }
            if (count < over)
                EXPECT_EQ(row.measure(g), during); // at the limit: all kept
            else
                EXPECT_LE(row.measure(g), row.emptied);

            // Tokenizing after emptying gives the same tokens as before.
            LineTokenizer again(*g.grammar);
            EXPECT_EQ(scopes_of(again, "@v0 <<" + delimiter(0)),
                (std::vector<std::string> { "variable.v0", "", "string.heredoc" }));
            EXPECT_EQ(scopes_of(again, delimiter(0) + "x"), (std::vector<std::string> { "string.heredoc" }));
            EXPECT_EQ(scopes_of(again, delimiter(0)), (std::vector<std::string> { "string.heredoc" }));
            EXPECT_EQ(scopes_of(again, "@v0"), (std::vector<std::string> { "variable.v0" }));
        }
    }
}

TEST(GrammarTextCaches, NothingGoesWhileAnotherTokenizerLives)
{
    TextGrammar g;
    auto first = std::make_unique<LineTokenizer>(*g.grammar);
    const auto held = first->tokenize_line("@held");
    for (size_t i = 0; i <= kScopeStackLimits.entries; ++i)
        first->tokenize_line("@v" + std::to_string(i));
    {
        LineTokenizer second(*g.grammar);
        second.tokenize_line("@other");
    } // not the last one: the caches stay, past their limit
    EXPECT_GT(g.usage().scope_stacks, kScopeStackLimits.entries);
    EXPECT_EQ(held[0].scopes->names().back(), "variable.held"); // still valid
    first.reset();
    EXPECT_EQ(g.usage().scope_stacks, 1u);
}

} // namespace
