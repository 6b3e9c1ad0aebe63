// Regexes compiled on helper threads search exactly as those compiled on first use, whether the
// helpers are still compiling while the regexes are searched or were stopped before reaching them,
// and stopping leaves no helper running.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../util/pinned_to_one_cpu.h"
#include "memory_source.h"
#include "textmate/grammar/grammar.h"
#include "textmate/regex/compile_helpers.h"
#include "textmate/registry.h"
#include "textmate/tokenizer.h"

using namespace generator::textmate;

namespace {

// Case-insensitive keyword lists take milliseconds to compile: long enough for the searching
// thread to catch helpers in the middle.
std::string keyword_list(int seed)
{
    std::string p = "(?i)(?<![-\\w])(?:";
    for (int i = 0; i < 400; ++i)
        p += (i ? "|" : "") + std::string("word") + std::to_string(seed) + "-" + std::to_string(i * 7 % 400);
    return p + ")(?![-\\w])";
}

std::vector<std::string> patterns()
{
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i)
        out.push_back(keyword_list(i));
    out.push_back("(a|(?<=\\W)|(?=\\W)|^|\\n?$|\\A|\\Z)(b)"); // rewritten before compiling
    out.push_back("(unclosed"); // does not compile
    return out;
}

// Where each regex first matches in `text`, -1 for none; the error of those that do not compile.
std::vector<std::string> outcomes(std::vector<std::unique_ptr<Regex>>& regexes, const std::string& text)
{
    std::vector<std::string> out;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const SearchText searched { begin, begin + text.size(), 1 };
    for (auto& regex : regexes) {
        if (!regex->valid()) {
            out.push_back("error: " + regex->error());
            continue;
        }
        const SearchStatus status = regex->search(searched, 0);
        out.push_back(status == SearchStatus::Match ? std::to_string(regex->match_start()) : "-1");
    }
    return out;
}

std::vector<std::unique_ptr<Regex>> make_regexes()
{
    std::vector<std::unique_ptr<Regex>> regexes;
    for (const std::string& p : patterns())
        regexes.push_back(std::make_unique<Regex>(p));
    return regexes;
}

std::vector<Regex*> pointers(std::vector<std::unique_ptr<Regex>>& regexes)
{
    std::vector<Regex*> out;
    for (auto& r : regexes)
        out.push_back(r.get());
    return out;
}

} // namespace

TEST(CompileHelpers, SearchesAlikeWhetherMidwayOrStopped)
{
    const std::string text = "x word3-21 WORD7-140; a.b word11-399\n";
    auto reference = make_regexes();
    const auto expected = outcomes(reference, text);
    ASSERT_EQ(expected[3], "2");
    ASSERT_EQ(expected[13].rfind("error: ", 0), 0u);

    {
        // Searched while the helpers are at it: each regex is compiled once, by whichever thread
        // comes first.
        auto regexes = make_regexes();
        CompileHelpers helpers;
        helpers.compile_ahead(pointers(regexes));
        EXPECT_EQ(outcomes(regexes, text), expected);
    }
    {
        // Stopped at once: those the helpers have not reached compile on first use.
        auto regexes = make_regexes();
        CompileHelpers helpers;
        helpers.compile_ahead(pointers(regexes));
        helpers.stop();
        EXPECT_EQ(helpers.running(), 0u);
        EXPECT_EQ(outcomes(regexes, text), expected);
    }
    {
        // A list wanted at once while the helpers compile others ahead, some of them in both (the
        // list holds one twice): each is compiled when compile_now returns.
        auto regexes = make_regexes();
        auto ahead = make_regexes();
        std::vector<Regex*> now = pointers(regexes);
        std::vector<Regex*> ahead_list = pointers(ahead);
        ahead_list.insert(ahead_list.end(), now.begin() + 6, now.end());
        now.push_back(now[0]);
        CompileHelpers helpers;
        helpers.compile_ahead(ahead_list);
        helpers.compile_now(now);
        for (auto& regex : regexes)
            EXPECT_TRUE(regex->compiled());
        EXPECT_EQ(outcomes(regexes, text), expected);
        EXPECT_EQ(outcomes(ahead, text), expected);
    }
}

namespace {

int threads_of_process()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// The process's threads once those joined are gone: a joined thread may still be counted for a
// moment, as the kernel wakes the joiner before it has finished removing the thread. A helper left
// running keeps the count up for the whole wait.
int threads_once_settled(int expected)
{
    int threads = threads_of_process();
    for (int i = 0; i < 2000 && threads != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        threads = threads_of_process();
    }
    return threads;
}

// JSON string contents of a pattern: backslashes doubled.
std::string json_text(const std::string& pattern)
{
    std::string out;
    for (char c : pattern)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

} // namespace

// A grammar starts compiling its costliest regexes on helpers from its first line (here keyword
// lists that the first line never reaches, milliseconds each), and stopping them leaves no helper
// behind, as a call into the module must, also when a later call starts them again.
TEST(CompileHelpers, StoppingLeavesNoHelperRunning)
{
    std::string lists;
    for (const std::string& pattern : patterns())
        lists += std::string(lists.empty() ? "" : ",") + "{\"match\":\"" + json_text(pattern) + "\"}";
    MemorySource source;
    source.grammars["source.lists"]
        = "{\"scopeName\":\"source.lists\",\"patterns\":[{\"begin\":\"<<\",\"end\":"
          "\">>\",\"patterns\":["
        + lists + "]}]}";
    const int before = threads_of_process();
    ASSERT_GT(before, 0);
    Registry registry(source);
    const Grammar* grammar = registry.grammar("source.lists");
    ASSERT_NE(grammar, nullptr);
    LineTokenizer tokenizer(*grammar);
    EXPECT_EQ(tokenizer.tokenize_line("x").size(), 1u);
    grammar->stop_compile_helpers();
    EXPECT_EQ(threads_once_settled(before), before);
    // What the helpers did not reach compiles on first use, the list with the helpers' help.
    EXPECT_EQ(tokenizer.tokenize_line("<< word3-7 >>").size(), 5u);
    grammar->stop_compile_helpers();
    EXPECT_EQ(threads_once_settled(before), before);
}

// Pinned to one CPU, helpers would only take turns with the tokenizing thread (PHP's first
// highlight took 2.7 times as long with them): none starts, and everything compiles on first use.
TEST(CompileHelpers, NoneStartWhenTheProcessHasOneCpu)
{
    PinnedToOneCpu pinned;
    ASSERT_TRUE(pinned.pinned());
    ASSERT_EQ(hardware_threads(), 1u);
    const int before = threads_of_process();
    auto regexes = make_regexes();
    CompileHelpers helpers;
    helpers.compile_ahead(pointers(regexes));
    helpers.compile_now(pointers(regexes));
    EXPECT_EQ(helpers.running(), 0u);
    EXPECT_EQ(threads_of_process(), before);
    auto reference = make_regexes();
    EXPECT_EQ(outcomes(regexes, "x word3-21 WORD7-140;\n"), outcomes(reference, "x word3-21 WORD7-140;\n"));
}
