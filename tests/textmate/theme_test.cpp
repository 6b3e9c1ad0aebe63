#include "textmate/theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "../util/peak_rss.h"
#include "../util/pinned_to_one_cpu.h"
#include "textmate/theme_folder.h"
#include "textmate/theme_load.h"

namespace generator::textmate {
namespace {

    std::string read_file(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string hex(const ThemeColor& color)
    {
        char text[10];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
        return text;
    }

    std::string flags(uint8_t style)
    {
        std::string text;
        if (style & FontStyleBold)
            text += 'b';
        if (style & FontStyleItalic)
            text += 'i';
        if (style & FontStyleUnderline)
            text += 'u';
        return text.empty() ? "-" : text;
    }

    const Theme& table_theme()
    {
        static const Theme theme = [] {
            auto parsed = Theme::parse(read_file(GENERATOR_TEST_DATA "/themes/table.tmTheme"));
            if (!parsed)
                throw std::runtime_error(parsed.error());
            return std::move(parsed).value();
        }();
        return theme;
    }

    struct StyleCase {
        const char* path; // outermost scope first
        const char* foreground;
        const char* font_style; // b, i, u or -
    };

    class ThemeTable : public testing::TestWithParam<StyleCase> { };

    TEST_P(ThemeTable, ResolvesScopePath)
    {
        const auto& row = GetParam();
        ThemeStyle style = table_theme().style_of_path(row.path);
        EXPECT_EQ(hex(style.foreground), row.foreground) << row.path;
        EXPECT_EQ(flags(style.font_style), row.font_style) << row.path;
    }

    INSTANTIATE_TEST_SUITE_P(Rules, ThemeTable,
        testing::Values(
            // Nothing matches: the global foreground.
            StyleCase { "source.x", "#101010", "-" }, StyleCase { "source.x strings.x", "#101010", "-" },
            // Exclusions: "string - meta.embedded" applies outside embedded code only; the deeper
            // "string.quoted.double" rule wins regardless.
            StyleCase { "source.x string.quoted.single.x", "#123456", "-" },
            StyleCase { "source.x meta.embedded.x string.quoted.single.x", "#00AA00", "-" },
            StyleCase { "source.x string.quoted.double.x", "#00BB00", "i" },
            StyleCase { "source.x meta.embedded.x string.quoted.double.x", "#00BB00", "i" },
            // "constant -string": the word form; inside a string the constant keeps the string's colour.
            StyleCase { "source.x constant.numeric.x", "#ABCDEF", "-" },
            StyleCase { "source.x string.quoted.x constant.character.escape.x", "#123456", "-" },
            // An empty fontStyle resets the bold of the shorter rule; the colour is inherited.
            StyleCase { "source.x keyword.operator.x", "#AA0000", "b" },
            StyleCase { "source.x keyword.control.x", "#AA0000", "-" },
            StyleCase { "text.x markup.bold.x", "#101010", "b" },
            StyleCase { "text.x markup.bold.x markup.plain.x", "#101010", "-" },
            // Parent selectors: the nearest parent's longer text beats more parents; more parents beat
            // fewer; a deeper target beats any parents.
            StyleCase { "source.x meta.function.x keyword.operator.x", "#AA00AA", "b" },
            StyleCase { "source.js meta.function.js keyword.operator.js", "#0000AA", "b" },
            StyleCase { "source.js meta.function.long-name.js keyword.operator.js", "#00AAAA", "b" },
            StyleCase { "source.js meta.function.js keyword.control.js", "#AA0000", "-" },
            // ">" wants the very next ancestor.
            StyleCase { "source.x meta.block.x variable.other.x", "#AAAA00", "-" },
            StyleCase { "source.x meta.block.x meta.paren.x variable.other.x", "#101010", "-" },
            // Comma groups (with stray commas at the ends) and scope arrays.
            StyleCase { "source.x comment.line.x", "#777777", "iu" },
            StyleCase { "source.x punctuation.definition.comment.x", "#777777", "iu" },
            StyleCase { "source.x storage.type.x", "#333333", "bi" },
            StyleCase { "source.x invalid.illegal.x", "#333333", "bi" },
            // A colour that is not hex is ignored, its font style kept; "#F0A" is short for "#FF00AA".
            StyleCase { "source.x entity.name.x", "#101010", "u" },
            StyleCase { "source.x support.function.x", "#FF00AA", "-" },
            // The winning rule does not take the italic of a less specific rule on the same scope.
            StyleCase { "text.x meta.x.x markup.heading.x", "#101010", "i" },
            StyleCase { "text.x meta.y meta.x markup.heading", "#FF0000", "-" }));

    TEST(Theme, GlobalsNameAndEntities)
    {
        const Theme& theme = table_theme();
        EXPECT_EQ(theme.name(), "Table & Rules");
        EXPECT_EQ(hex(theme.defaults().foreground), "#101010");
        EXPECT_EQ(hex(theme.defaults().background), "#FAFAFA");
        EXPECT_EQ(theme.defaults().font_style, 0);
    }

    TEST(Theme, StyleOfScopeStackNodesMatchesPaths)
    {
        // Nodes as the registry builds them, parent-linked, innermost last.
        ScopeStack source { nullptr, "source.js", 1 };
        ScopeStack function { &source, "meta.function.js", 2 };
        ScopeStack keyword { &function, "keyword.operator.js", 3 };
        ScopeStack control { &function, "keyword.control.js", 3 };
        const Theme& theme = table_theme();
        // Twice each: the second answer comes from the per-node memo and must agree.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(
                theme.style(&keyword), theme.style_of_path("source.js meta.function.js keyword.operator.js"));
            EXPECT_EQ(
                theme.style(&control), theme.style_of_path("source.js meta.function.js keyword.control.js"));
            EXPECT_EQ(theme.style(&source), theme.defaults());
        }
        EXPECT_EQ(theme.style(nullptr), theme.defaults());
    }

    TEST(ThemeColor, Forms)
    {
        struct Case {
            const char* text;
            std::optional<ThemeColor> color;
        };
        const Case cases[] = {
            { "#F0A", ThemeColor { 255, 0, 170, 255 } },
            { "#f0a8", ThemeColor { 255, 0, 170, 136 } },
            { "#12aB9f", ThemeColor { 0x12, 0xAB, 0x9F, 255 } },
            { "#12AB9F40", ThemeColor { 0x12, 0xAB, 0x9F, 0x40 } },
            { "red", std::nullopt },
            { "#12345", std::nullopt },
            { "#GGGGGG", std::nullopt },
            { "#", std::nullopt },
            { "", std::nullopt },
            { " #FFFFFF", std::nullopt },
        };
        for (const auto& c : cases)
            EXPECT_EQ(parse_theme_color(c.text), c.color) << c.text;
    }

    TEST(ThemeParse, RejectsWhatIsNotAPlistTheme)
    {
        const char* bad[] = {
            "",
            "not xml at all",
            "<plist><dict><key>settings</key>", // cut short
            "<root><dict/></root>", // not a plist
            "<plist></plist>", // no value
            "<plist><array/></plist>", // root is not a dictionary
            "<plist><dict/><dict/></plist>", // two values
            "<plist><dict><key>a</key></dict></plist>", // key without a value
            "<plist><dict><string>x</string></dict></plist>", // value without a key
            "<plist><dict><key>a</key><integer>12x</integer></dict></plist>",
            "<plist><dict><key>a</key><real>one</real></dict></plist>",
            "<plist><dict><key>a</key><colour>red</colour></dict></plist>",
        };
        for (const char* text : bad)
            EXPECT_FALSE(Theme::parse(text).has_value()) << text;
    }

    TEST(ThemeParse, TextFormsOfXml)
    {
        // CDATA, character references, a comment inside a string, and a UTF-16 file with its BOM.
        const std::string text
            = "<plist><dict><key>settings</key><array>"
              "<dict><key>scope</key><string><![CDATA[meta.tag]]>, m&#x61;rkup<!-- x -->.list</string>"
              "<key>settings</key><dict><key>foreground</key><string>&#35;0A0B0C</string></dict></dict>"
              "</array></dict></plist>";
        auto utf8 = Theme::parse(text);
        ASSERT_TRUE(utf8.has_value()) << utf8.error();
        EXPECT_EQ(hex(utf8->style_of_path("text.x meta.tag.x").foreground), "#0A0B0C");
        EXPECT_EQ(hex(utf8->style_of_path("text.x markup.list.x").foreground), "#0A0B0C");

        std::string utf16 = "\xFF\xFE";
        for (char c : text) {
            utf16 += c;
            utf16 += '\0';
        }
        auto wide = Theme::parse(utf16);
        ASSERT_TRUE(wide.has_value()) << wide.error();
        EXPECT_EQ(hex(wide->style_of_path("text.x meta.tag.x").foreground), "#0A0B0C");
    }

    TEST(ThemeParse, SkipsBadEntriesAndKeepsTheRest)
    {
        // Entries that are not dictionaries, lack settings, or carry settings of the wrong kind make no
        // rule; a missing settings array gives a theme of defaults only.
        const char* text = R"(<?xml version="1.0"?>
<plist version="1.0"><dict><key>settings</key><array>
  <string>stray</string>
  <dict><key>scope</key><string>keyword</string></dict>
  <dict><key>scope</key><string>keyword</string><key>settings</key><string>bold</string></dict>
  <dict><key>scope</key><integer>7</integer><key>settings</key><dict><key>foreground</key><string>#0000FF</string></dict></dict>
  <dict><key>scope</key><string>keyword</string><key>settings</key><dict>
      <key>foreground</key><integer>5</integer><key>fontStyle</key><string>bold</string></dict></dict>
</array></dict></plist>)";
        auto theme = Theme::parse(text);
        ASSERT_TRUE(theme.has_value()) << theme.error();
        // The integer scope became one empty selector: the defaults' colour.
        EXPECT_EQ(hex(theme->defaults().foreground), "#0000FF");
        ThemeStyle keyword = theme->style_of_path("source keyword");
        EXPECT_EQ(hex(keyword.foreground), "#0000FF");
        EXPECT_EQ(flags(keyword.font_style), "b");

        auto empty = Theme::parse("<plist><dict><key>name</key><string>Empty</string></dict></plist>");
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ(hex(empty->style_of_path("source keyword").foreground), "#000000");
    }

    class TempFolder {
    public:
        TempFolder()
        {
            m_path = std::filesystem::temp_directory_path()
                / ("theme_test_" + std::to_string(::getpid()) + "_" + std::to_string(s_count++));
            std::filesystem::create_directories(m_path);
        }
        ~TempFolder() { std::filesystem::remove_all(m_path); }
        const std::filesystem::path& path() const { return m_path; }
        void write(const std::string& relative, const std::string& text) const
        {
            auto file = m_path / relative;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << text;
        }

    private:
        static inline int s_count = 0;
        std::filesystem::path m_path;
    };

    TEST(ThemeFolder, FindsThemesAtAnyDepthInAnyCase)
    {
        auto themes = ThemeFolder::load(GENERATOR_TEST_DATA "/themes/folder");
        ASSERT_TRUE(themes.has_value()) << themes.error();
        ASSERT_EQ(themes->size(), 2u);
        EXPECT_TRUE(themes->contains("Light"));
        auto dark = themes->theme("Dark");
        ASSERT_TRUE(dark.has_value());
        EXPECT_EQ(hex(dark->defaults().foreground), "#DDDDDD");
        EXPECT_FALSE(themes->theme("dark").has_value()); // names are case-sensitive
    }

    TEST(ThemeFolder, FailsOnAMissingFolderOrABadThemeFile)
    {
        EXPECT_FALSE(ThemeFolder::load("/nonexistent/themes/folder").has_value());

        TempFolder folder;
        folder.write("good.tmTheme", "<plist><dict/></plist>");
        folder.write("other.txt", "anything");
        ASSERT_TRUE(ThemeFolder::load(folder.path().string()).has_value());
        // Files that are not used are checked as strictly as the one in use.
        const char* broken[] = { "<plist><dict>", "<plist><array/></plist>",
            "<plist><dict><key>a</key><integer>x</integer></dict></plist>" };
        for (const char* text : broken) {
            folder.write("deep/er/broken.TmTheme", text);
            EXPECT_FALSE(ThemeFolder::load(folder.path().string()).has_value()) << text;
        }
    }

    // A sparse 6 GB file under the folder was read whole before it failed to parse: 35 s, 18.9 GB.
    // Past 16 MiB a file counts as one that cannot be parsed, known from its size alone.
    TEST(ThemeFolder, AFileTooLargeForAThemeFailsFromItsSize)
    {
        TempFolder folder;
        folder.write("good.tmTheme", "<plist><dict/></plist>");
        folder.write("deep/huge.tmTheme", "");
        const std::string huge = (folder.path() / "deep/huge.tmTheme").string();
        const std::string too_large = "cannot read " + huge + ": larger than 16777216 bytes";
        struct Case {
            off_t size;
            bool read; // read and then refused by the parser, or refused from its size
        };
        for (const Case& c : { Case { off_t(16) << 20, true }, Case { (off_t(16) << 20) + 1, false },
                 Case { off_t(6) << 30, false } }) {
            ASSERT_EQ(::truncate(huge.c_str(), c.size), 0);
            bool const measured = reset_peak_rss();
            auto before = peak_rss_bytes();
            auto themes = ThemeFolder::load(folder.path().string());
            ASSERT_FALSE(themes.has_value()) << c.size;
            if (c.read) {
                EXPECT_NE(themes.error(), too_large);
                EXPECT_EQ(themes.error().rfind(huge + ": ", 0), 0u) << themes.error();
            } else {
                EXPECT_EQ(themes.error(), too_large) << c.size;
                if (measured && before) {
                    EXPECT_LT(*peak_rss_bytes() - *before, size_t(8) << 20)
                        << "nothing of its size was allocated";
                }
            }
        }
    }

    TEST(ThemeFolder, SkipsFoldersNamedLikeThemesAndDotFiles)
    {
        TempFolder folder;
        std::filesystem::create_directories(folder.path() / "looks.tmTheme");
        folder.write(".tmTheme", "not a plist, but it has no extension");
        folder.write("a.tmTheme.bak", "not a plist either");
        auto themes = ThemeFolder::load(folder.path().string());
        ASSERT_TRUE(themes.has_value()) << themes.error();
        EXPECT_EQ(themes->size(), 0u);
    }

    // Loaded on a thread of its own, or at once when the process has one CPU: the same answers.
    TEST(ThemeLoad, AnswersAlikeOnAThreadAndAtOnce)
    {
        TempFolder broken;
        broken.write("bad.tmTheme", "<plist><dict>");
        struct Case {
            std::string folder;
            std::string name;
            bool folder_loaded;
            const char* foreground; // of the theme, nullptr for none
        };
        const Case cases[] = {
            { GENERATOR_TEST_DATA "/themes/folder", "Dark", true, "#DDDDDD" },
            { GENERATOR_TEST_DATA "/themes/folder", "dark", true, nullptr },
            { "/nonexistent/themes/folder", "Dark", false, nullptr },
            { broken.path().string(), "bad", false, nullptr },
        };
        for (bool pinned : { false, true }) {
            std::optional<PinnedToOneCpu> one_cpu;
            if (pinned) {
                ASSERT_TRUE(one_cpu.emplace().pinned());
            }
            for (const Case& c : cases) {
                ThemeLoad load(c.folder, c.name);
                const Theme* theme = load.theme();
                EXPECT_EQ(load.folder_loaded(), c.folder_loaded) << c.folder << " " << pinned;
                ASSERT_EQ(theme != nullptr, c.foreground != nullptr)
                    << c.folder << " " << c.name << " " << pinned;
                if (theme) {
                    EXPECT_EQ(hex(theme->defaults().foreground), c.foreground);
                }
            }
        }
    }

    TEST(ThemeFolder, ExtensionTest)
    {
        EXPECT_TRUE(is_theme_extension("tmTheme"));
        EXPECT_TRUE(is_theme_extension("TMTHEME"));
        EXPECT_TRUE(is_theme_extension("tmtheme"));
        EXPECT_FALSE(is_theme_extension("tmThemes"));
        EXPECT_FALSE(is_theme_extension("theme"));
        EXPECT_FALSE(is_theme_extension(""));
    }

} // namespace
} // namespace generator::textmate
