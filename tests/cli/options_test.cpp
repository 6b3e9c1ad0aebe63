// The command line's reading of its arguments, the lines it cuts, and the settings table it hands
// to the module's conversion.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input.h"
#include "options.h"
#include "settings.h"
#include "textmate/collection.h"

namespace codepix {
namespace {

    using generator::lua::HostDictionary;
    using generator::lua::HostValue;

    // Most tests here push a list of words through parse_arguments and then through either
    // settings_table, to look at single keys, or snapshot_params, to look at the converted result.
    // The rest call select_lines, read_input or the language lookup directly. The views made by
    // split point into the strings it is given. Several tests pass temporaries that die at the end
    // of the parsing statement and read the result afterwards, so that result must not refer to
    // the words it was parsed from.
    std::vector<std::string_view> split(const std::vector<std::string>& words)
    {
        return std::vector<std::string_view>(words.begin(), words.end());
    }

    // Walks the table and returns the first entry with that key. The pointer leads into the table
    // itself, so the table has to outlive it. A null result means the key is absent, which the
    // settings cases tell apart from a key with a wrong value.
    const HostValue* find(const HostDictionary& table, const std::string& key)
    {
        for (const auto& [name, value] : table) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }

    // The message is compared in full, so a change of wording in the parser has to be made here
    // too. The name only labels a failure.
    struct UsageCase {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };

    TEST(Arguments, UsageErrorsNameTheProblem)
    {
        // Rows about the value of an option carry -c, so that the missing delivery is not what
        // gets reported. Rows such as "-q" leave it out and still expect the complaint about the
        // word itself, which fixes the order: a bad word is named before a missing delivery.
        // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds, so it has
        // to be refused and not wrap round to 0.
        const std::vector<UsageCase> cases = {
            { "nothing to do", {}, "give --output FILE.png or --copy" },
            { "no delivery", { "a.rs" }, "give --output FILE.png or --copy" },
            { "both deliveries", { "a.rs", "-o", "a.png", "--copy" },
                "--output and --copy cannot be used together" },
            { "unknown long", { "--bogus", "-o", "a.png" }, "unknown option --bogus" },
            { "unknown short", { "-q" }, "unknown option -q" },
            { "missing value", { "a.rs", "--theme" }, "option --theme needs a value (NAME)" },
            { "value for a flag", { "--copy=yes" }, "option --copy takes no value" },
            { "two inputs", { "a.rs", "b.rs", "-c" }, "only one input file may be given" },
            { "file and stdin", { "a.rs", "-", "-c" }, "only one input file may be given" },
            { "bad range", { "-c", "--lines", "3" }, "--lines 3: expected A:B, A: or :B" },
            { "range from zero", { "-c", "--lines", "0:4" }, "--lines 0:4: lines are counted from 1" },
            { "range backwards", { "-c", "--lines=5:3" },
                "--lines 5:3: the last line comes before the first" },
            { "negative start", { "-c", "--start-line", "-1" }, "--start-line -1: not a whole number" },
            { "start too large", { "-c", "--start-line", "18446744073709551616" },
                "--start-line 18446744073709551616: not a whole number" },
            { "start without numbers", { "-c", "--start-line", "4", "--no-line-numbers" },
                "--start-line and --no-line-numbers cannot be used together" },
        };
        for (const auto& c : cases) {
            auto parsed = parse_arguments(split(c.arguments));
            // Stops the test here if a row parses after all, because the next line reads an error
            // that would not exist.
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error().message, c.message) << c.name;
        }
    }

    TEST(Arguments, OptionsInTheirForms)
    {
        // One line covers the ways to give a value: joined to the short letter, after "=", and as
        // the next word.
        auto parsed = parse_arguments(split(
            { "-oout.png", "--lines=2:", "--themes-folder", "/t", "--language", "rust", "--", "-odd name" }));
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->delivery, Delivery::File);
        EXPECT_EQ(parsed->output_path, "out.png");
        ASSERT_TRUE(parsed->lines);
        EXPECT_EQ(parsed->lines->first, 2u);
        // "2:" leaves the end open, which is kept as an absent last line and not as some large
        // number.
        EXPECT_FALSE(parsed->lines->last);
        EXPECT_EQ(parsed->themes_folder, "/t");
        EXPECT_EQ(parsed->language, "rust");
        EXPECT_EQ(parsed->input_path, "-odd name"); // after "--", a name that starts with "-"

        // A lone "-" stands for standard input and is stored as no path at all, so later code need
        // not compare paths with "-".
        auto from_stdin = parse_arguments(split({ "-", "--copy" }));
        ASSERT_TRUE(from_stdin);
        EXPECT_FALSE(from_stdin->input_path);
        EXPECT_EQ(from_stdin->delivery, Delivery::Clipboard);
    }

    TEST(Arguments, ActionsNeedNoDelivery)
    {
        // None of these rows names a delivery, which for a snapshot is the usage error tested
        // above. Each needs at least one word, since arguments[0] labels a failure.
        const std::vector<std::pair<std::vector<std::string>, Action>> cases = {
            { { "--list-themes" }, Action::ListThemes },
            { { "--list-languages" }, Action::ListLanguages },
            { { "--version" }, Action::Version },
            // Help wins over anything else on the line, errors included.
            { { "a.rs", "b.rs", "--help", "--bogus" }, Action::Help },
            { { "-h" }, Action::Help },
        };
        for (const auto& [arguments, action] : cases) {
            auto parsed = parse_arguments(split(arguments));
            ASSERT_TRUE(parsed) << arguments[0];
            EXPECT_EQ(parsed->action, action) << arguments[0];
        }
    }

    TEST(Arguments, HelpListsEveryOption)
    {
        // The names come from the option table itself, so an option added there without a mention
        // in the help fails here with no change to this test.
        const std::string help = help_text();
        for (const auto& option : option_table())
            EXPECT_NE(help.find("--" + std::string(option.name)), std::string::npos) << option.name;
    }

    // Both ends of the range count from 1 and are included, and an absent last line means up to
    // the end of the text.
    struct LinesCase {
        const char* text;
        LineRange range;
        std::optional<std::string> selected; // nothing: an error
    };

    TEST(Lines, SelectedWithTheirLineFeeds)
    {
        const std::string text = "one\ntwo\nthree\n";
        const std::vector<LinesCase> cases = {
            { "first", { 1, 1 }, "one\n" },
            { "middle to end", { 2, std::nullopt }, "two\nthree\n" },
            { "end past the last line", { 2, 99 }, "two\nthree\n" },
            { "last line", { 3, 3 }, "three\n" },
            { "first past the end", { 4, std::nullopt }, std::nullopt },
        };
        for (const auto& c : cases) {
            auto selected = select_lines(text, c.range);
            // Compares success with the expected success first, so that both sides hold a text
            // when they are dereferenced below.
            ASSERT_EQ(bool(selected), bool(c.selected)) << c.text;
            if (c.selected) {
                EXPECT_EQ(*selected, *c.selected) << c.text;
            }
        }
        EXPECT_EQ(select_lines("a\nb", { 2, std::nullopt }).value(), "b"); // no final line feed
        EXPECT_EQ(select_lines("a\nb\n", { 3, std::nullopt }).error(),
            "line 3 is past the end of the input (2 lines)");
        EXPECT_EQ(
            select_lines("", { 1, std::nullopt }).error(), "line 1 is past the end of the input (0 lines)");
    }

    TEST(Input, RefusesWhatIsOverTheLimit)
    {
        EXPECT_EQ(read_input(std::string("/nonexistent/a.rs")).error(),
            "/nonexistent/a.rs: No such file or directory");
        // /proc/self/maps has no size to check up front: the limit holds while reading.
        EXPECT_TRUE(read_input(std::string("/proc/self/maps"), 1 << 20));
        // A single entry of the process's memory map is already longer than 16 bytes, so the
        // reader has to fail here and not hand back the first 16 bytes as if they were the whole
        // input.
        auto over = read_input(std::string("/proc/self/maps"), 16);
        ASSERT_FALSE(over);
        EXPECT_NE(over.error().find("too large to picture"), std::string::npos);
    }

    // Fixed folders keep the results independent of the machine: the expected fonts folder below
    // is this home folder with .local/share/fonts added.
    SettingsInputs inputs(std::string code = "x = 1")
    {
        return SettingsInputs { std::move(code), "/shipped/themes", "/home/u" };
    }

    TEST(Settings, DefaultsConvertWithTheModulesOwnConversion)
    {
        auto invocation = parse_arguments(split({ "src/a.rs", "-o", "out.png" })).value();
        // This goes through the whole conversion and not just the table, so the fields below
        // include defaults the command line never mentioned.
        auto params = snapshot_params(invocation, inputs());
        ASSERT_TRUE(params) << params.error();
        EXPECT_TRUE(params->mac_window_bar);
        EXPECT_EQ(params->code, "x = 1");
        EXPECT_EQ(params->code_file_path, "src/a.rs");
        EXPECT_EQ(params->file_path, "src/a.rs");
        EXPECT_FALSE(params->extension); // the module chooses from the file
        EXPECT_EQ(params->save_path, "out.png");
        EXPECT_EQ(params->themes_folder, "/shipped/themes");
        EXPECT_EQ(params->fonts_folder, "/home/u/.local/share/fonts");
        EXPECT_EQ(params->theme, "generator-dark");
        EXPECT_EQ(params->bg_theme, "default");
        // Without --background the named theme is in force and no colour is set beside it.
        EXPECT_FALSE(params->bg_color);
        EXPECT_FALSE(params->has_breadcrumbs);
        EXPECT_EQ(params->start_line_number, 1u);
    }

    // The key is looked up in the table before conversion, where an absent key can still be told
    // from a default.
    struct SettingsCase {
        const char* name;
        std::vector<std::string> arguments;
        const char* key;
        std::optional<HostValue> value; // nothing: the key is absent
    };

    TEST(Settings, OptionsReachTheirKeys)
    {
        // The two "sea" rows belong together: a background name goes to bg_theme and must leave
        // bg_color absent, while "#112233" goes to bg_color. Numbering follows the selection, so
        // 7:9 starts at 7 unless --start-line says 100. rust, Rust and rs all end as "rs", and a
        // name nobody knows is passed on unchanged.
        const std::vector<SettingsCase> cases = {
            { "solid background", { "-c", "--background", "#112233" }, "bg_color", HostValue("#112233") },
            { "gradient keeps no colour", { "-c", "--background", "sea" }, "bg_theme", HostValue("sea") },
            { "gradient", { "-c", "--background", "sea" }, "bg_color", std::nullopt },
            { "theme", { "-c", "-t", "dracula" }, "theme", HostValue("dracula") },
            { "last theme wins", { "-c", "-t", "a", "-t", "b" }, "theme", HostValue("b") },
            { "font", { "-c", "--font", "Noto Mono" }, "code_font_family", HostValue("Noto Mono") },
            { "watermark", { "-c", "-w", "hello" }, "watermark", HostValue("hello") },
            { "breadcrumbs", { "a.rs", "-c", "--breadcrumbs" }, "has_breadcrumbs", HostValue(true) },
            { "lines number from their first", { "-c", "--lines", "7:9" }, "start_line_number",
                HostValue(7) },
            { "start line wins", { "-c", "--lines", "7:9", "--start-line", "100" }, "start_line_number",
                HostValue(100) },
            { "no line numbers", { "-c", "--no-line-numbers" }, "start_line_number", std::nullopt },
            { "copy saves nothing", { "-c" }, "save_path", std::nullopt },
            { "language name", { "-c", "--language", "rust" }, "extension", HostValue("rs") },
            { "language in capitals", { "-c", "--language", "Rust" }, "extension", HostValue("rs") },
            { "extension", { "-c", "--language", "rs" }, "extension", HostValue("rs") },
            { "unknown, left to the module", { "-c", "--language", "nosuch" }, "extension",
                HostValue("nosuch") },
            { "stdin plain text", { "-c" }, "extension", HostValue("txt") },
        };
        for (const auto& c : cases) {
            auto invocation = parse_arguments(split(c.arguments));
            ASSERT_TRUE(invocation) << c.name << ": " << invocation.error().message;
            // Kept in a variable because the pointer from find leads into it.
            const HostDictionary table = settings_table(*invocation, inputs());
            const HostValue* value = find(table, c.key);
            if (!c.value) {
                EXPECT_EQ(value, nullptr) << c.name;
                continue;
            }
            ASSERT_NE(value, nullptr) << c.name;
            EXPECT_EQ(*value, *c.value) << c.name;
            // A key can hold the expected value and still be refused by the conversion, so the
            // row's arguments are converted as well.
            EXPECT_TRUE(snapshot_params(*invocation, inputs())) << c.name;
        }
    }

    // Every language the listing offers is reached through the extension --language gives the
    // module, and so is a language's alias; several grammars share many extensions.
    TEST(Settings, LanguagesLeadToTheirGrammar)
    {
        // Counts the grammars really checked. Without it the loop could skip every one and the
        // test would still pass.
        size_t listed = 0;
        // Has to be a reference: the lookup result is compared by address with this element, and
        // the address of a copy would never match.
        for (const auto& grammar : generator::textmate::builtin_grammars()) {
            if (grammar.language.empty() || !extension_choosing(grammar))
                continue;
            ++listed;
            EXPECT_EQ(
                generator::textmate::find_by_extension(extension_for_language(grammar.language)), &grammar)
                << grammar.language;
        }
        EXPECT_GT(listed, 200u);
        const auto* shell = generator::textmate::find_by_language_or_scope("shellscript");
        // Needed before the comparisons below, where a null shell would equal a failed lookup and
        // hide it.
        ASSERT_NE(shell, nullptr);
        EXPECT_EQ(generator::textmate::find_by_extension(extension_for_language("bash")), shell);
        EXPECT_EQ(generator::textmate::find_by_extension(extension_for_language("source.shell")), shell);
    }

    TEST(Settings, StandardInputTakesTheLanguageOfItsFirstLine)
    {
        // With neither a file name nor --language, the "#!" line is the only hint at the language.
        auto invocation = parse_arguments(split({ "-c" })).value();
        const HostDictionary table = settings_table(invocation, inputs("#!/usr/bin/env python3\nx = 1"));
        const HostValue* extension = find(table, "extension");
        ASSERT_NE(extension, nullptr);
        EXPECT_EQ(*extension, HostValue(extension_for_language("python")));
        // If "python" came back unchanged, as an unknown name does in the table, the comparison
        // above could pass without the language being known.
        EXPECT_NE(extension_for_language("python"), "python");
    }

    TEST(Settings, InvalidTextIsDecodedAsForLua)
    {
        auto invocation = parse_arguments(split({ "-c" })).value();
        // The byte ff never occurs in valid UTF-8. It comes out as the replacement character
        // U+FFFD, whose three bytes are ef bf bd, and the "a" before it is kept.
        auto params = snapshot_params(invocation, inputs("a\xff"));
        ASSERT_TRUE(params);
        EXPECT_EQ(params->code, "a\xef\xbf\xbd");
    }

} // namespace
} // namespace codepix
