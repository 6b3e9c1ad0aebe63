/*
 * Builds render errors through their factory functions and compares each message with the full
 * expected text, so a changed prefix or an altered payload fails.
 */
#include "components/interface/render_error.h"

#include <gtest/gtest.h>

using generator::RenderError;

TEST(RenderError, TextFormIsPrefixFollowedByPayloadVerbatim)
{
    struct Case {
        RenderError error;
        const char* text;
    };
    // An empty payload leaves the prefix with its trailing space, and quotes, slashes and spaces
    // pass through unescaped.
    const Case cases[] = {
        { RenderError::highlight_code_failed(), "Highlight code failed!" },
        { RenderError::no_such_highlight_syntax("rs"), "No such highlight syntax for rs" },
        { RenderError::no_such_highlight_syntax(""), "No such highlight syntax for " },
        { RenderError::unknown_background_theme("Sea"), "Unable to parse unknown background theme Sea" },
        { RenderError::invalid_hex_color("red"), "Invalid hex color red" },
        { RenderError::no_such_file(""), "No such file " },
        { RenderError::no_such_file("my \"dir\"/a b.xyz"), "No such file my \"dir\"/a b.xyz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), c.text);
}
