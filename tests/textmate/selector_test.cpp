// Injection selectors: priorities, ordered prefix paths, negation, groups and alternatives.

#include <gtest/gtest.h>

#include "textmate/grammar/selector.h"

using namespace generator::textmate;

// Parses each selector and compares every alternative it yields, in written order, with the row's
// pairs of match result and priority.
TEST(InjectionSelector, MatchesAndPriorities)
{
    struct Row {
        const char* selector;
        std::vector<std::string_view> scopes;
        std::vector<std::pair<bool, int>> expected; // per alternative: matches, priority
    };
    // A comma splits alternatives only outside parentheses: "source (string, comment)" expects one
    // pair, while "L:text.html -comment, R:source.css" expects two, each with its own priority.
    const Row rows[] = {
        { "source.js", { "source.js", "string" }, { { true, 0 } } },
        { "source", { "source.js" }, { { true, 0 } } },
        { "source.j", { "source.js" }, { { false, 0 } } },
        { "L:string", { "source.js", "string.quoted" }, { { true, -1 } } },
        { "R:comment", { "source.js" }, { { false, 1 } } },
        { "source string", { "source.js", "meta", "string.quoted" }, { { true, 0 } } },
        { "string source", { "source.js", "string.quoted" }, { { false, 0 } } },
        { "source - string", { "source.js", "string.quoted" }, { { false, 0 } } },
        { "source - string", { "source.js", "comment" }, { { true, 0 } } },
        { "source (string | comment)", { "source.js", "comment.line" }, { { true, 0 } } },
        { "source (string, comment)", { "source.js", "keyword" }, { { false, 0 } } },
        { "L:text.html -comment, R:source.css", { "text.html.basic", "source.css" },
            { { true, -1 }, { true, 1 } } },
        { "L:source.js -comment -string, L:source.ts -comment", { "source.ts", "comment.block" },
            { { false, -1 }, { false, -1 } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selector);
        auto matchers = parse_injection_selector(row.selector);
        // This has to stop the test on a mismatch, because the loop below uses the matcher's index
        // to read row.expected and would run past its end if there were more matchers than pairs.
        ASSERT_EQ(matchers.size(), row.expected.size());
        for (size_t i = 0; i < matchers.size(); ++i) {
            EXPECT_EQ(matchers[i].matches(row.scopes), row.expected[i].first) << "alternative " << i;
            // Priority is checked even where the match is false: "R:comment" on source.js expects
            // false with 1, so it follows from the prefix alone.
            EXPECT_EQ(matchers[i].priority(), row.expected[i].second) << "alternative " << i;
        }
    }
}
