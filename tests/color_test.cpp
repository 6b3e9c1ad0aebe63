/*
 * Runs the hex text conversion over two parameter lists, one of texts that must give a colour and
 * one of texts that must fail, with one test body for each list.
 */
#include "color.h"

#include <gtest/gtest.h>

namespace generator {
namespace {

    // Six digits give alpha 1, eight digits take alpha from the last pair, and each pair is
    // divided by 255: 0x80 is 128, so 128 / 255.
    struct ColorCase {
        const char* text;
        RgbaColor expected;
    };

    class HexColor : public testing::TestWithParam<ColorCase> { };

    TEST_P(HexColor, Converts)
    {
        auto color = rgba_color_from_hex(GetParam().text);
        // Stops here on failure, because the next line dereferences the result.
        ASSERT_TRUE(color.has_value()) << GetParam().text;
        EXPECT_EQ(*color, GetParam().expected);
    }

    INSTANTIATE_TEST_SUITE_P(Valid, HexColor,
        testing::Values(ColorCase { "#FF8000", { 1.0f, 128 / 255.0f, 0.0f, 1.0f } },
            ColorCase { "#ff8000", { 1.0f, 128 / 255.0f, 0.0f, 1.0f } },
            ColorCase { "#3a1c7180", { 0x3a / 255.0f, 0x1c / 255.0f, 0x71 / 255.0f, 128 / 255.0f } },
            ColorCase { "#000000", { 0, 0, 0, 1 } }, ColorCase { "#00000000", { 0, 0, 0, 0 } },
            ColorCase { "#ABCDEF", { 0xab / 255.0f, 0xcd / 255.0f, 0xef / 255.0f, 1 } },
            ColorCase { "#abcdef", { 0xab / 255.0f, 0xcd / 255.0f, 0xef / 255.0f, 1 } },
            ColorCase { "#12345678", { 0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f } }));

    class BadHexColor : public testing::TestWithParam<const char*> { };

    TEST_P(BadHexColor, CarriesTheTextUnchanged)
    {
        auto color = rgba_color_from_hex(GetParam());
        ASSERT_FALSE(color.has_value());
        EXPECT_EQ(color.error(), RenderError::invalid_hex_color(GetParam()));
        EXPECT_EQ(color.error().message(), std::string("Invalid hex color ") + GetParam());
    }

    // "#12 456" has the right length but holds a space, and "#0000zz80" fails only in its third
    // pair.
    INSTANTIATE_TEST_SUITE_P(Invalid, BadHexColor,
        testing::Values("#GG0000", "#12345", "#FFF", "#1234567", "123456789", "#12 456",
            // 7 bytes, but "é" is two of them: no hex pairs.
            "#\xC3\xA9\xC3\xA9\xC3\xA9", "#0000zz80"));

} // namespace
} // namespace generator
