/*
 * Checks the width display_columns gives for a line of UTF-8: wide characters take two columns,
 * combining and zero width ones none, others one, and each byte outside a complete sequence counts
 * as one.
 */
#include "display_columns.h"

#include <gtest/gtest.h>

#include <string>

namespace generator {
namespace {

    struct ColumnCase {
        const char* name;
        std::string line;
        size_t columns;
    };

    TEST(DisplayColumns, CountsWideAsTwoMarksAsNoneOthersAsOne)
    {
        // Some literals are split before "b" because b is a hex digit and would be read as part of
        // the preceding \x escape.
        const ColumnCase cases[] = {
            { "empty", "", 0 },
            { "ascii counts its bytes", "let a = 1234;\t~", 15 },
            { "control characters count one", std::string("\x01\x7F", 2), 2 },
            { "precomposed e acute", "\xC3\xA9", 1 },
            { "e and a combining acute", "e\xCC\x81", 1 },
            { "cjk ideograph", "\xE4\xB8\xAD", 2 },
            { "fullwidth letter", "\xEF\xBC\xA1", 2 },
            { "hangul syllable", "\xED\x95\x9C", 2 },
            { "emoji", "\xF0\x9F\x98\x80", 2 },
            { "zero width space",
                "a\xE2\x80\x8B"
                "b",
                2 },
            { "zero width joiner", "\xE2\x80\x8D", 0 },
            { "greek and cyrillic", "\xCE\xB1\xD0\xB6", 2 },
            { "box drawing (ambiguous width) is narrow", "\xE2\x94\x80", 1 },
            { "lone continuation byte", "\x80", 1 },
            { "truncated sequence counts its bytes", "\xE4\xB8", 2 },
            { "mixed",
                "a\xE4\xB8\xAD"
                "b\xCC\x81",
                4 },
        };
        for (const ColumnCase& c : cases)
            EXPECT_EQ(display_columns(c.line), c.columns) << c.name;
    }

    TEST(DisplayColumns, AsciiLinesCountTheirBytes)
    {
        std::string all;
        // The counter is an int because a signed char can't reach 128 to end the loop. Byte 0 is
        // included, so a NUL must count as one column too.
        for (int c = 0; c < 128; ++c)
            all.push_back(char(c));
        EXPECT_EQ(display_columns(all), all.size());
    }

} // namespace
} // namespace generator
