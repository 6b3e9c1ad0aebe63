#include "code.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace generator {
namespace {

    using util::CacheLimits;

    struct PrepareCase {
        const char* name;
        std::string code;
        std::string expected;
    };

    class PrepareCode : public testing::TestWithParam<PrepareCase> { };

    TEST_P(PrepareCode, Normalises) { EXPECT_EQ(prepare_code(GetParam().code), GetParam().expected); }

// NBSP is U+00A0 (two bytes), EM is U+2003, IDEO is U+3000 (three bytes).
#define NBSP "\xC2\xA0"
#define EM "\xE2\x80\x83"
#define IDEO "\xE3\x80\x80"

    INSTANTIATE_TEST_SUITE_P(Cases, PrepareCode,
        testing::Values(
            PrepareCase { "TwoLinesIndentedFourAndEight", "    abcde\n        fgh", "abcde\n    fgh" },
            PrepareCase { "LeadingTabsBecomeSpacesAndGo", "\tab\n\tcd", "ab\ncd" },
            PrepareCase { "TabInsideALine", "a\tb", "a  b" },
            PrepareCase { "TabsMixedWithSpaces", "  \tx\n    y", "x\ny" },
            PrepareCase { "EmptyLineBetweenIndentedLinesKeepsAll", "  a\n\n  b", "  a\n\n  b" },
            PrepareCase { "WhiteSpaceOnlyLineInTheMiddleKeepsAll", "  a\n   \n  b", "  a\n   \n  b" },
            PrepareCase { "TrailingLineFeedKeepsAll", "  a\n  b\n", "  a\n  b\n" },
            PrepareCase { "EmptyText", "", "" },
            PrepareCase { "TwentyCharacters", "abcdefghijklmnopqrst", "abcdefghijklmnopqrst" },
            PrepareCase { "SharedFourSpacesAndASixSpaceLine", "    a\n      b\n    c", "a\n  b\nc" },
            PrepareCase { "OneUnindentedLine", "  a\nb\n  c", "  a\nb\n  c" },
            PrepareCase { "LastLineOfFourSpaces", "    a\n      b\n    ", "a\n  b\n" },
            PrepareCase { "SingleLineOfSpaces", "     ", "" },
            PrepareCase { "NoBreakSpaceCountsButIsNotRemoved", "  a\n" NBSP "b\n  c", "a\n" NBSP "b\nc" },
            // U+3000 is three bytes of white space: N = 2 from the other lines.
            PrepareCase { "IdeographicSpaceIsWhiteSpace", "  a\n" IDEO "b\n    c", "a\n" IDEO "b\n  c" },
            PrepareCase { "EmSpaceRunLongerThanSpaces", "  a\n" EM EM "b", "a\n" EM EM "b" },
            // "\r" at a line start counts (1 byte, so N = 1) but that line is never shortened.
            PrepareCase { "CarriageReturnAtLineStart", "  a\n\rb", " a\n\rb" },
            PrepareCase { "CrlfLinesShareIndentation", "  a\r\n  b", "a\r\nb" },
            // The match at the text's start takes a leading line feed into its run: two matches, two lines.
            PrepareCase { "LeadingLineFeedSwallowedByStartMatch", "\n  a", "\n  a" },
            PrepareCase { "LeadingBlankRunWithIndentedLines", "  \n  a\n  b", "  \n  a\n  b" },
            // A form feed is white space too: one byte of indentation that is not a space.
            PrepareCase { "FormFeedIndentCountsAsOneByte", "  a\n\fb", " a\n\fb" },
            // A multi-byte non-space character right after the indentation ends the run.
            PrepareCase { "NonSpaceMultiByteAfterIndent", "  \xC3\xA9\n    b", "\xC3\xA9\n  b" },
            PrepareCase { "IdempotentOnItsOwnResult", "a\n  b", "a\n  b" }),
        [](const testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.name); });

    TEST(TrimSpace, LeavesTabsAlone)
    {
        // trim_space alone does not expand tabs: a tab-indented pair shares no spaces.
        EXPECT_EQ(trim_space("\ta\n\tb"), "\ta\n\tb");
        EXPECT_EQ(trim_space("  a\n  b"), "a\nb");
    }

    TEST(PrepareCode, TabsBecomeAsManySpacesAsAsked)
    {
        EXPECT_EQ(prepare_code("a\tb", 4), "a    b");
        EXPECT_EQ(prepare_code("a\tb", 1), "a b");
        EXPECT_EQ(prepare_code("a\tb", 2), prepare_code("a\tb"));
        // Indentation made of tabs still goes as a whole.
        EXPECT_EQ(prepare_code("\ta\n\t\tb", 16), "a\n" + std::string(16, ' ') + "b");
    }

    struct MeasureCase {
        const char* name;
        std::string text;
        float char_width;
        float line_height;
        TextSize expected;
    };

    class CalcWh : public testing::TestWithParam<MeasureCase> { };

    TEST_P(CalcWh, Measures)
    {
        const MeasureCase& c = GetParam();
        TextSize size = calc_wh(c.text, c.char_width, c.line_height);
        EXPECT_FLOAT_EQ(size.width, c.expected.width);
        EXPECT_FLOAT_EQ(size.height, c.expected.height);
    }

    INSTANTIATE_TEST_SUITE_P(Cases, CalcWh,
        testing::Values(MeasureCase { "IndentedPair", "    abcde\n        fgh", 9.05f, 20, { 100, 40 } },
            MeasureCase { "EmptyLineBetween", "  a\n\n  b", 9.05f, 20, { 100, 60 } },
            MeasureCase { "TrailingFeedIsNoLine", "  a\n  b\n", 9.05f, 20, { 100, 40 } },
            MeasureCase { "EmptyText", "", 9.05f, 20, { 100, 0 } },
            MeasureCase { "TwentyAscii", "abcdefghijklmnopqrst", 9.05f, 20, { 181, 20 } },
            // Widths are display columns: ten wide characters are twenty, not thirty bytes.
            MeasureCase { "TenWideCharacters",
                "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80"
                "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80",
                9.05f, 20, { 181, 20 } },
            MeasureCase { "TwentyAccentedLetters",
                [] {
                    std::string s;
                    for (int i = 0; i < 20; ++i)
                        s += "\xC3\xA9";
                    return s;
                }(),
                9.05f, 20, { 181, 20 } },
            MeasureCase { "TwentyWideCharacters",
                [] {
                    std::string s;
                    for (int i = 0; i < 20; ++i)
                        s += "\xE4\xB8\xAD";
                    return s;
                }(),
                9.05f, 20, { 362, 20 } },
            // "\r\n" ends a line without counting; a longest line of 2 bytes is below the floor.
            MeasureCase { "CrlfLines", "a\r\nbb\r\n", 9.05f, 20, { 100, 40 } },
            MeasureCase { "CrlfLinesWide", "aaaaaaaaaaaa\r\nbbbbbbbbbbbbb\r\n", 10.0f, 20, { 130, 40 } },
            // A lone "\r" at the very end stays part of the line.
            MeasureCase { "TrailingCarriageReturnCounts", "aaaaaaaaaaaaa\r", 10.0f, 20, { 140, 20 } },
            // Measured after normalisation: tabs are two spaces and the shared indentation goes.
            MeasureCase {
                "MeasuredAfterPreparing", "\t\taaaaaaaaaaaa\n\t\t\tbbbbbbbbbbbb", 10.0f, 15, { 140, 30 } },
            MeasureCase { "TwelveBytesLikeTheSnapshotExample", "let a = 1234", 9.05f, 20, { 108.6f, 20 } },
            MeasureCase { "BreadcrumbMetrics", "src > main.rs", 8.0f, 15, { 104, 15 } },
            MeasureCase { "ShortBreadcrumbHitsTheFloor", "a", 8.0f, 15, { 100, 15 } }),
        [](const testing::TestParamInfo<MeasureCase>& info) { return std::string(info.param.name); });

    TEST(CalcWhMemo, SameTextWithOtherMetricsIsMeasuredAgain)
    {
        // Keyed by the text alone, the second call would get the first one's size.
        const std::string text = "a line of twenty-two b";
        TextSize code = calc_wh(text, 9.05f, 20.0f);
        TextSize crumbs = calc_wh(text, 8.0f, 15.0f);
        EXPECT_FLOAT_EQ(code.width, 22 * 9.05f);
        EXPECT_FLOAT_EQ(code.height, 20.0f);
        EXPECT_FLOAT_EQ(crumbs.width, 22 * 8.0f);
        EXPECT_FLOAT_EQ(crumbs.height, 15.0f);
        EXPECT_EQ(calc_wh(text, 9.05f, 20.0f), code);
    }

    TEST(CalcWhMemo, RepeatedTextAddsOneEntry)
    {
        const std::string text = "memo entry probe\nsecond line";
        calc_wh(text, 9.05f, 20.0f);
        size_t before = measuring_memo_entries();
        for (int i = 0; i < 100; ++i)
            calc_wh(text, 9.05f, 20.0f);
        EXPECT_EQ(measuring_memo_entries(), before);
        calc_wh(text + "!", 9.05f, 20.0f);
        EXPECT_EQ(measuring_memo_entries(), before + 1);
    }

    TEST(CalcWhMemo, StaysWithinItsLimits)
    {
        const CacheLimits limits = kMeasuringMemoLimits;
        // One over the entry limit: the memo stays at it.
        for (size_t i = 0; i <= limits.entries; ++i)
            calc_wh("entry " + std::to_string(i), 9.05f, 20.0f);
        EXPECT_EQ(measuring_memo_entries(), limits.entries);

        // Texts that together pass the byte limit: the oldest go, the sizes stay right.
        const std::string line = std::string(99, 'x') + "\n";
        std::string big;
        while (big.size() < limits.bytes / 4)
            big += line;
        for (char mark : { 'a', 'b', 'c', 'd', 'e' }) {
            TextSize size = calc_wh(big + mark, 9.05f, 20.0f);
            EXPECT_EQ(size, (TextSize { 99 * 9.05f, float(big.size() / 100 + 1) * 20.0f }));
        }
        EXPECT_LE(measuring_memo_bytes(), limits.bytes);
        EXPECT_LT(measuring_memo_entries(), limits.entries);

        // A text past the byte limit is measured and not kept.
        size_t entries = measuring_memo_entries();
        size_t bytes = measuring_memo_bytes();
        std::string huge;
        while (huge.size() <= limits.bytes)
            huge += line;
        EXPECT_EQ(calc_wh(huge, 9.05f, 20.0f).height, float(huge.size() / 100) * 20.0f);
        EXPECT_EQ(measuring_memo_entries(), entries);
        EXPECT_EQ(measuring_memo_bytes(), bytes);
    }

    TEST(CalcWhMemo, ConcurrentCallersAgree)
    {
        std::vector<std::thread> threads;
        std::vector<TextSize> sizes(8);
        for (size_t t = 0; t < sizes.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i)
                    sizes[t] = calc_wh(
                        "shared text " + std::to_string(i % 20) + std::string(30, 'x'), 9.05f, 20.0f);
            });
        }
        for (auto& thread : threads)
            thread.join();
        for (const TextSize& size : sizes)
            EXPECT_EQ(size, sizes[0]);
    }

} // namespace
} // namespace generator
