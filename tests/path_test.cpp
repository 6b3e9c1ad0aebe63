/*
 * Checks how parse_save_path puts the value of HOME in place of a leading ~ and of $HOME anywhere
 * in a path, and how quote_escaped writes bytes that cannot be shown as they are. Tests that
 * depend on HOME first create a HomeEnvironment, which must live through the call and restores the
 * old value at the end. HOME belongs to the whole process, so these tests must not run on parallel
 * threads.
 */
#include "path.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace generator {
namespace {

    // Sets HOME (or unsets it) for one test and puts the old value back.
    class HomeEnvironment {
    public:
        explicit HomeEnvironment(std::optional<std::string> value)
        {
            // Copied before HOME is changed, as setenv may invalidate the pointer that getenv
            // returned.
            if (const char* old = std::getenv("HOME"))
                m_saved = old;
            if (value)
                setenv("HOME", value->c_str(), 1);
            else
                unsetenv("HOME");
        }
        ~HomeEnvironment()
        {
            if (m_saved)
                setenv("HOME", m_saved->c_str(), 1);
            else
                unsetenv("HOME");
        }

    private:
        // Empty if HOME was not set before, which is not the same as set to an empty string; the
        // destructor then unsets it.
        std::optional<std::string> m_saved;
    };

    struct ExpandCase {
        // Becomes part of the test's name, so it must be unique and hold only letters, digits and
        // underscores.
        const char* name;
        std::string path;
        std::string expected;
    };

    class ParseSavePath : public testing::TestWithParam<ExpandCase> { };

    TEST_P(ParseSavePath, ExpandsTheHomeDirectory)
    {
        HomeEnvironment home("/home/u");
        auto expanded = parse_save_path(GetParam().path);
        ASSERT_TRUE(expanded.has_value()) << expanded.error();
        EXPECT_EQ(*expanded, GetParam().expected);
    }

    // Slashes are neither added nor merged, so /tmp/$HOME gives /tmp//home/u. The ~ counts only at
    // the start and when it is alone or followed by a slash, while $HOME needs no boundary after
    // it.
    INSTANTIATE_TEST_SUITE_P(Cases, ParseSavePath,
        testing::Values(
            ExpandCase { "TildeOnlyWhereItStartsThePath", "~/pics/a~b.png", "/home/u/pics/a~b.png" },
            ExpandCase { "DollarHome", "$HOME/x.png", "/home/u/x.png" },
            ExpandCase { "TildeAlone", "~", "/home/u" },
            ExpandCase { "DollarHomeWhereverItStands", "/tmp/$HOME/b$HOME.png", "/tmp//home/u/b/home/u.png" },
            ExpandCase { "TildeAndDollarHome", "~/$HOME.png", "/home/u//home/u.png" },
            ExpandCase { "TildeUserIsNotExpanded", "~user/x.png", "~user/x.png" },
            ExpandCase { "TildeInsideIsLeftAlone", "a~/b.png", "a~/b.png" },
            ExpandCase { "TokenFollowedByLetters", "$HOMEx.png", "/home/ux.png" },
            ExpandCase { "NearMissIsNoToken", "$HOM/$home.png", "$HOM/$home.png" },
            ExpandCase { "RelativeStaysRelative", "./a/../b.png", "./a/../b.png" }),
        [](const testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

    TEST(ParseSavePathHome, ValueIsInsertedLiterallyAndNotScannedAgain)
    {
        // The value contains both tokens, so a second scan would expand them again and change the
        // result.
        HomeEnvironment home("/h/$HOME/~");
        auto expanded = parse_save_path("~/$HOME.png");
        ASSERT_TRUE(expanded.has_value());
        EXPECT_EQ(*expanded, "/h/$HOME/~//h/$HOME/~.png");
    }

    TEST(ParseSavePathHome, UnsetHomeFailsOnlyWhenNeeded)
    {
        HomeEnvironment home(std::nullopt);
        auto plain = parse_save_path("/tmp/a~b.png");
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, "/tmp/a~b.png");
        for (const char* path : { "~/x.png", "/tmp/$HOME.png", "~" }) {
            auto expanded = parse_save_path(path);
            ASSERT_FALSE(expanded.has_value()) << path;
            EXPECT_EQ(expanded.error(), "environment variable not found");
        }
    }

    TEST(ParseSavePathHome, HomeThatIsNotUtf8)
    {
        // 0xFF is never valid in UTF-8, and 0xC3 needs a continuation byte, which "(" is not. The
        // message therefore escapes these two bytes and keeps the parenthesis.
        HomeEnvironment home(std::string("/home/\xFF\xC3(\"q\"\\"));
        auto expanded = parse_save_path("~/x.png");
        ASSERT_FALSE(expanded.has_value());
        EXPECT_EQ(expanded.error(),
            "environment variable was not valid unicode: \"/home/\\xFF\\xC3(\\\"q\\\"\\\\\"");
        // Not needed, not read.
        EXPECT_TRUE(parse_save_path("/tmp/x.png").has_value());
    }

    TEST(QuoteEscaped, EscapesLikeADebugString)
    {
        EXPECT_EQ(quote_escaped("a\tb\nc"), "\"a\\tb\\nc\"");
        // A valid but unprintable character is written by its code point, whereas invalid bytes
        // are written one by one as \xNN.
        EXPECT_EQ(quote_escaped("\x1b[0m"), "\"\\u{1b}[0m\"");
        EXPECT_EQ(quote_escaped("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
        // An overlong encoding and a lone surrogate are not UTF-8.
        EXPECT_EQ(quote_escaped("\xC0\xAF\xED\xA0\x80"), "\"\\xC0\\xAF\\xED\\xA0\\x80\"");
    }

} // namespace
} // namespace generator
