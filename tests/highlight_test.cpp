/*
 * Runs Highlight::parse on small pieces of code with the test themes and checks which error a bad
 * theme, grammar or file gives, which grammar is picked and how the code is cut into coloured
 * spans. A test builds a Highlight from code, font, path and optional extension, parses it, then
 * finds a piece of text with attributes_at and compares its colour and style. The spans point into
 * the Highlight's own code, so that object has to stay alive while they are read.
 */
#include "highlight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace generator {
namespace {

    // Two themes: "Dark" (nested two folders deep, extension in upper case) and "Light".
    const std::string kThemes = GENERATOR_TEST_DATA "/themes/folder";
    // Given to the Highlight objects and expected back as the family in the attributes of the
    // spans.
    const std::string kFont = "DejaVu Sans Mono";

    // Colours of the Dark theme.
    const TextColor kDefault { 0xDD, 0xDD, 0xDD, 255 };
    // Seen on a comment, this colour shows that the chosen grammar recognised it, since text
    // without a matching rule gets kDefault.
    const TextColor kComment { 0x80, 0x80, 0x80, 255 };
    const TextColor kEmbeddedMarker { 0xFF, 0x00, 0xFF, 255 };

    // Owns a file or folder inside a temporary folder of its own, so that it can have exactly the
    // wanted name. The name matters because grammars are chosen by it.
    struct TempFile {
        std::filesystem::path path;
        explicit TempFile(const std::string& name, const std::string& content, bool directory = false)
        {
            // Shared by the objects of one process. With the process id it gives folders such as
            // highlight_test_4711_0 and highlight_test_4711_1, so equal file names in one test or
            // in parallel processes don't collide.
            static int count = 0;
            auto folder = std::filesystem::temp_directory_path()
                / ("highlight_test_" + std::to_string(::getpid()) + "_" + std::to_string(count++));
            std::filesystem::create_directories(folder);
            // The unnamed ofstream below closes at the end of its statement, so the content is
            // written out before a test reads it. Binary mode keeps the bytes as given.
            path = folder / name;
            if (directory)
                std::filesystem::create_directories(path);
            else
                std::ofstream(path, std::ios::binary) << content;
        }
        // Removes the enclosing folder and not just path, so whatever a test created inside goes
        // too, such as the FIFO in HighlightErrors.
        ~TempFile() { std::filesystem::remove_all(path.parent_path()); }
    };

    // If the result equals the code, the spans have lost, repeated and reordered nothing.
    std::string joined(const std::vector<TextSpan>& spans)
    {
        std::string text;
        for (const auto& span : spans)
            text += span.text;
        return text;
    }

    // The attributes of the span holding the first byte of `needle` in the code.
    TextAttributes attributes_at(
        const Highlight& highlight, const std::vector<TextSpan>& spans, std::string_view needle)
    {
        // Only the first occurrence is found, so a needle must be distinctive: "f(" stands for the
        // function name because a bare "f" would hit the one in "def".
        auto offset = highlight.code().find(needle);
        EXPECT_NE(offset, std::string::npos) << needle;
        // Addresses are compared instead of text, which works because the spans view the buffer
        // behind code(). They must therefore come from this same highlight.
        const char* target = highlight.code().data() + offset;
        for (const auto& span : spans) {
            // The range is half-open: the byte just past a span belongs to the next one.
            if (target >= span.text.data() && target < span.text.data() + span.text.size())
                return span.attributes;
        }
        // ADD_FAILURE doesn't leave the function, so default attributes are returned and the
        // caller's own comparisons still run.
        ADD_FAILURE() << "no span holds " << needle;
        return {};
    }

    // Success gets a text of its own, so an unexpected success shows up as a plain mismatch of
    // strings, and error() isn't called on a result that holds spans.
    std::string message_of(const Result<std::vector<TextSpan>, RenderError>& result)
    {
        return result ? std::string("(no error)") : result.error().message();
    }

    TEST(HighlightErrors, MessagesAndPayloads)
    {
        TempFile no_first_line("empty", "");
        // The second line would name bash, so this file shows that only the first line counts.
        TempFile plain_first_line("notes", "just words\n#!/bin/bash\n");
        TempFile not_utf8("binary", "\xff\xfe\n");
        TempFile folder("folder", "", true);
        // Only the folder is made here; mkfifo puts the FIFO into it under the name "script".
        TempFile fifo("fifo", "", true);
        const std::string fifo_path = (fifo.path / "script").string();
        // Fatal, because without the FIFO its row would merely test a path that doesn't exist,
        // which gives the same message.
        ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
        struct Case {
            const char* name;
            std::string themes_folder;
            std::string theme;
            std::string path;
            std::optional<std::string> extension;
            std::string message;
        };
        // Theme names are matched with their case, so "dark" is unknown although "Dark" exists. A
        // given extension is not replaced by that of the path: "nosuch" fails although the path
        // ends in .rs, and "" is looked up as it is, unlike std::nullopt. A path that yields no
        // readable first line gives "No such file"; an empty or unrecognised first line gives "No
        // such highlight syntax".
        const Case cases[] = {
            // The themes come before the grammar: a bad folder wins over an unknown extension.
            { "missing themes folder", "/nonexistent/themes", "Dark", "main.rs", "nosuch",
                "Highlight code failed!" },
            { "missing themes folder, missing file", "/nonexistent/themes", "Dark", "/nonexistent/dir/script",
                std::nullopt, "Highlight code failed!" },
            { "unknown theme", kThemes, "dark", "main.rs", "rs", "Highlight code failed!" },
            // An unknown theme is found out after the grammar.
            { "unknown theme, unknown extension", kThemes, "dark", "main.rs", "nosuch",
                "No such highlight syntax for nosuch" },
            { "unknown extension", kThemes, "Dark", "main.rs", "nosuch",
                "No such highlight syntax for nosuch" },
            { "empty extension", kThemes, "Dark", "main.rs", "", "No such highlight syntax for " },
            { "missing file", kThemes, "Dark", "/nonexistent/dir/script", std::nullopt,
                "No such file /nonexistent/dir/script" },
            { "a folder has no first line", kThemes, "Dark", folder.path.string(), std::nullopt,
                "No such file " + folder.path.string() },
            { "first line not UTF-8", kThemes, "Dark", not_utf8.path.string(), std::nullopt,
                "No such file " + not_utf8.path.string() },
            // Neither is opened as a file: a FIFO without a writer would block, /dev/zero never ends.
            { "a FIFO", kThemes, "Dark", fifo_path, std::nullopt, "No such file " + fifo_path },
            { "a device", kThemes, "Dark", "/dev/zero", std::nullopt, "No such file /dev/zero" },
            // The path's bytes as given for the system, as text in the message.
            { "a path not UTF-8", kThemes, "Dark", "/nonexistent/caf\xE9", std::nullopt,
                "No such file /nonexistent/caf\xEF\xBF\xBD" },
            { "empty file", kThemes, "Dark", no_first_line.path.string(), std::nullopt,
                "No such highlight syntax for " + no_first_line.path.string() },
            { "first line names no grammar", kThemes, "Dark", plain_first_line.path.string(), std::nullopt,
                "No such highlight syntax for " + plain_first_line.path.string() },
        };
        for (const auto& c : cases) {
            // The code itself would name a grammar; it must not be consulted.
            Highlight highlight("#!/bin/bash\necho hi\n", kFont, c.path, c.extension);
            EXPECT_EQ(message_of(highlight.parse(c.themes_folder, c.theme)), c.message) << c.name;
        }
    }

    TEST(HighlightGrammar, ChosenFromExtensionFileNameOrFirstLineOnDisk)
    {
        TempFile bash_script("run", "#!/bin/bash\n");
        // No grammar goes with this extension, so the lookup has to go on to the first line, which
        // names python3.
        TempFile unknown_extension("run.nosuch", "#!/usr/bin/env python3\n");
        struct Case {
            const char* name;
            std::string code;
            std::string path;
            std::optional<std::string> extension;
            std::string comment; // a comment in the code
        };
        // The paths under /nonexistent show that the name alone settled the choice, since reading
        // them would end in "No such file". With ignored.txt, the given extension has to win over
        // the path.
        const Case cases[] = {
            { "extension", "let a = 1; // note\n", "ignored.txt", "rs", "// note" },
            { "extension in upper case", "let a = 1; // note\n", "ignored.txt", "RS", "// note" },
            { "whole file name .bashrc", "alias ll='ls -l' # note\n", "/nonexistent/home/.bashrc",
                std::nullopt, "# note" },
            { "whole file name Makefile, disk untouched", "all: # note\n", "/nonexistent/src/Makefile",
                std::nullopt, "# note" },
            { "extension of the path", "x = 1  # note\n", "/nonexistent/a.py", std::nullopt, "# note" },
            { "first line of the file, not of the code", "echo hi # note\n", bash_script.path.string(),
                std::nullopt, "# note" },
            { "first line after an unknown extension", "x = 1  # note\n", unknown_extension.path.string(),
                std::nullopt, "# note" },
        };
        for (const auto& c : cases) {
            Highlight highlight(c.code, kFont, c.path, c.extension);
            auto spans = highlight.parse(kThemes, "Dark");
            // Fatal, because the checks below dereference the result.
            ASSERT_TRUE(spans.has_value()) << c.name << ": " << message_of(spans);
            EXPECT_EQ(joined(*spans), c.code) << c.name;
            TextAttributes comment = attributes_at(highlight, *spans, c.comment);
            EXPECT_EQ(comment.color, kComment) << c.name;
            EXPECT_EQ(comment.style, FontStyle::Italic) << c.name;
        }
    }

    TEST(HighlightGrammar, PhpWithoutOpeningMarkerIsPhpSource)
    {
        // Without "<?php" the text is PHP throughout, so "// c" after the tag is a comment.
        Highlight source("<p>// c</p>\n", kFont, "index.php", std::nullopt);
        auto source_spans = source.parse(kThemes, "Dark");
        ASSERT_TRUE(source_spans.has_value()) << message_of(source_spans);
        EXPECT_EQ(attributes_at(source, *source_spans, "// c").color, kComment);

        // With the marker anywhere the text is HTML, and only the code between the markers is PHP.
        Highlight mixed("<p>// c</p>\n<?php // d ?>\n", kFont, "index.php", std::nullopt);
        auto mixed_spans = mixed.parse(kThemes, "Dark");
        ASSERT_TRUE(mixed_spans.has_value()) << message_of(mixed_spans);
        // The same bytes were a comment in the first half of the test; here they are HTML text and
        // keep the global colour.
        EXPECT_EQ(attributes_at(mixed, *mixed_spans, "// c").color, kDefault);
        EXPECT_EQ(attributes_at(mixed, *mixed_spans, "<?php").color, kEmbeddedMarker);
        EXPECT_EQ(attributes_at(mixed, *mixed_spans, "// d").color, kComment);
        // Switching from HTML to PHP and back must not drop or double any text.
        EXPECT_EQ(joined(*mixed_spans), mixed.code());
    }

    TEST(HighlightGrammar, EmbeddedLanguagesResolveAcrossTheCollection)
    {
        // A Python fence in Markdown and a script in HTML: their comments come from the embedded
        // grammars, found by scope name in the built-in collection.
        struct Case {
            const char* extension;
            std::string code;
            const char* comment;
        };
        const Case cases[] = {
            { "md", "# Title\n\n```python\nx = 1  # in python\n```\n", "# in python" },
            { "html", "<p>x</p>\n<script>\nlet a = 1; // in script\n</script>\n", "// in script" },
            { "html", "<style>\n/* in style */ p { color: red; }\n</style>\n", "/* in style */" },
        };
        for (const auto& c : cases) {
            // With an empty path the extension is the only hint for the outer grammar.
            Highlight highlight(c.code, kFont, "", c.extension);
            auto spans = highlight.parse(kThemes, "Dark");
            ASSERT_TRUE(spans.has_value()) << message_of(spans);
            EXPECT_EQ(attributes_at(highlight, *spans, c.comment).color, kComment) << c.code;
        }
    }

    TEST(HighlightSpans, ViewTheCodeAndConcatenateToIt)
    {
        // Covers empty code, blank lines, CRLF, a last line without a break, and characters of two
        // to four bytes, where counting characters instead of bytes would shift the spans.
        const std::string codes[] = {
            "",
            "a",
            "a\n",
            "a\nb",
            "\n\n",
            "x = 1\r\ny = 2\r\n",
            "def f(x):\n\n    return 'é 日本 😀'\n",
            "# no newline at the end",
        };
        for (const auto& code : codes) {
            Highlight highlight(code, kFont, "a.py", std::nullopt);
            auto spans = highlight.parse(kThemes, "Dark");
            ASSERT_TRUE(spans.has_value()) << message_of(spans);
            EXPECT_EQ(joined(*spans), code);
            // Empty code gives no spans at all rather than one empty span, so the loop below has
            // nothing to visit.
            if (code.empty()) {
                EXPECT_TRUE(spans->empty());
            }
            // These are the bounds of the viewed buffer. A span over a copy of the text would fall
            // outside them even if its characters were right.
            const char* begin = highlight.code().data();
            const char* end = begin + highlight.code().size();
            for (const auto& span : *spans) {
                EXPECT_FALSE(span.text.empty());
                EXPECT_GE(span.text.data(), begin);
                EXPECT_LE(span.text.data() + span.text.size(), end);
                EXPECT_EQ(span.attributes.family, kFont);
                ASSERT_TRUE(span.attributes.color.has_value());
                EXPECT_EQ(span.attributes.color->alpha, 255);
                // A line break only ever ends a span.
                auto newline = span.text.find('\n');
                // find gives the first break, so this also rules out two breaks in one span: a
                // single span "\n\n" would have newline 0 and size 2, and 0 + 1 is not 2.
                EXPECT_TRUE(newline == std::string_view::npos || newline + 1 == span.text.size()) << code;
            }
            // Code without a final line break must not gain one in its last span: "a" may not come
            // back as "a\n".
            if (!code.empty() && code.back() != '\n') {
                EXPECT_NE(spans->back().text.back(), '\n');
            }
        }
    }

    TEST(HighlightSpans, WeightAndStyleFromFontStyleFlags)
    {
        // In the Dark theme: keyword bold, comment italic, string bold italic, entity.name bold
        // underline, variable underline; the entity colour has alpha 80, which is not used.
        const std::string code = "def f(x):  # c\n    return 's'\n";
        Highlight highlight(code, kFont, "a.py", std::nullopt);
        auto spans = highlight.parse(kThemes, "Dark");
        ASSERT_TRUE(spans.has_value()) << message_of(spans);
        struct Case {
            const char* needle;
            uint16_t weight;
            FontStyle style;
            TextColor color;
        };
        // The first byte of a needle picks the span: "    return" starts in the indentation and
        // lands in unstyled text, while "return" lands on the keyword. The flags count as exact
        // combinations, so bold with underline gives weight 400 and not 700.
        const Case cases[] = {
            { "return", 700, FontStyle::Normal, { 0xFF, 0x88, 0x00, 255 } }, // exactly bold
            { "# c", 400, FontStyle::Italic, { 0x80, 0x80, 0x80, 255 } }, // exactly italic
            { "'s'", 700, FontStyle::Italic, { 0x88, 0xCC, 0x88, 255 } }, // bold and italic: both kept
            { "f(", 400, FontStyle::Normal, { 0x88, 0x88, 0xFF, 255 } }, // bold and underline: plain
            { "x)", 400, FontStyle::Normal, { 0x00, 0xFF, 0xFF, 255 } }, // exactly underline
            { "    return", 400, FontStyle::Normal,
                { 0xDD, 0xDD, 0xDD, 255 } }, // no flags: the global colour
        };
        for (const auto& c : cases) {
            TextAttributes attributes = attributes_at(highlight, *spans, c.needle);
            EXPECT_EQ(attributes.weight, c.weight) << c.needle;
            EXPECT_EQ(attributes.style, c.style) << c.needle;
            EXPECT_EQ(attributes.color, c.color) << c.needle;
        }
    }

    TEST(HighlightSpans, PlainTextIsOneSpanPerLineInTheGlobalColour)
    {
        // The .txt path selects plain text, where nothing divides a line further. The Light theme
        // has another global colour than Dark, so the check also shows that the theme's name
        // decides.
        Highlight highlight("one\ntwo", kFont, "notes.txt", std::nullopt);
        auto spans = highlight.parse(kThemes, "Light");
        ASSERT_TRUE(spans.has_value()) << message_of(spans);
        ASSERT_EQ(spans->size(), 2u);
        EXPECT_EQ((*spans)[0].text, "one\n");
        EXPECT_EQ((*spans)[1].text, "two");
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((*spans)[0].attributes.color, (TextColor { 0x22, 0x22, 0x22, 255 }));
    }

} // namespace
} // namespace generator
