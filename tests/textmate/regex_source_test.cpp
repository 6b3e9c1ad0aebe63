// Regex sources: the \A/\G variants, the \z rewrite and the back-references found in them.

#include <gtest/gtest.h>

#include "textmate/regex/regex_source.h"

using namespace generator::textmate;

namespace {
const std::string kNever = "\\\xEF\xBF\xBF"; // a backslash and U+FFFF: never matches
}

TEST(RegexSource, AnchorVariantsReplaceOnlyTheAnchorsTheyDisallow)
{
    // Backslashes pair off from the left: \\G is an escaped backslash and a plain G, so no anchor,
    // while \\\A is an escaped backslash followed by a real \A.
    const struct {
        const char* source;
        bool has_anchor;
        std::string neither, only_g, only_a; // variants 0, 1 and 2; 3 allows both
    } table[] = {
        { "a\\Gb\\Ac", true, "a" + kNever + "b" + kNever + "c", "a\\Gb" + kNever + "c",
            "a" + kNever + "b\\Ac" },
        { "\\G", true, kNever, "\\G", kNever },
        { "\\\\G", false, "\\\\G", "\\\\G", "\\\\G" },
        { "\\\\\\A", true, "\\\\" + kNever, "\\\\" + kNever, "\\\\\\A" },
        { "x\\", false, "x\\", "x\\", "x\\" },
        { "(?<=\\G)\\d", true, "(?<=" + kNever + ")\\d", "(?<=\\G)\\d", "(?<=" + kNever + ")\\d" },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.source);
        const RegexSource source(row.source);
        EXPECT_EQ(source.has_anchor(), row.has_anchor);
        // The variant number works as two bits: 1 allows \G and 2 allows \A, so 0 replaces both
        // and 3 leaves the source as it was.
        EXPECT_EQ(source.variant(0), row.neither);
        EXPECT_EQ(source.variant(1), row.only_g);
        EXPECT_EQ(source.variant(2), row.only_a);
        EXPECT_EQ(source.variant(3), row.source);
    }
}

TEST(RegexSource, RewritesEndOfTextAndFindsBackReferences)
{
    // A plain $ also matches before a newline, so the rewrite of \z adds two lookarounds that rule
    // out a newline on either side. Only a backslash directly before a digit counts as a
    // back-reference, so \k<1> does not.
    const struct {
        const char* source;
        std::string rewritten;
        bool back_references;
    } table[] = {
        { "a\\z", "a$(?!\\n)(?<!\\n)", false },
        { "\\\\z", "\\\\z", false },
        { "\\1x", "\\1x", true },
        { "\\\\1", "\\\\1", true }, // found as the reference does, backslash by backslash
        { "\\k<1>\\d", "\\k<1>\\d", false },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.source);
        const RegexSource source(row.source);
        EXPECT_EQ(source.source(), row.rewritten);
        EXPECT_EQ(source.has_back_references(), row.back_references);
    }
}
