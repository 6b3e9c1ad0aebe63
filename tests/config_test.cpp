// Conversion of the generic host value into the settings record: every message it can give.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace generator::config {
namespace {

    using lua::HostArray;
    using lua::HostDictionary;
    using lua::HostValue;
    using lua::LuaRef;
    using lua::Nil;

    // Despite its name this is a plain int. Only its address is used, to give a LuaRef something
    // to point at.
    int some_function;

    // Every required field with a value of the right kind, in declaration order.
    HostDictionary required_fields()
    {
        // Exactly the keys a conversion cannot do without. The code is a single line, which
        // matters to tests of highlight_lines: they must replace it before they can name a line
        // after the first.
        return {
            { "mac_window_bar", true },
            { "watermark", "mark" },
            { "code_font_family", "Mono" },
            { "watermark_font_family", "Sans" },
            { "code", "int x;" },
            { "code_file_path", "/src/x.c" },
            { "themes_folder", "/themes" },
            { "fonts_folder", "/fonts" },
            { "theme", "dark" },
            { "bg_theme", "sea" },
            { "file_path", "src/x.c" },
            { "breadcrumbs_separator", "/" },
            { "has_breadcrumbs", false },
        };
    }

    HostDictionary with(HostDictionary dictionary, std::string key, HostValue value)
    {
        // Appends without looking for the key, so a key already present ends up in the dictionary
        // twice. The duplicate tests rely on that; use set to change a value.
        dictionary.emplace_back(std::move(key), std::move(value));
        return dictionary;
    }

    // Gives `key` the value, in place when the key is there already.
    HostDictionary set(HostDictionary dictionary, const std::string& key, HostValue value)
    {
        // Replacing in place keeps both the order of the pairs and the single occurrence of the
        // key. Appending instead would make the tests of bad values fail with the duplicate
        // message before the value is looked at.
        for (auto& pair : dictionary) {
            if (pair.first == key) {
                pair.second = std::move(value);
                return dictionary;
            }
        }
        dictionary.emplace_back(key, std::move(value));
        return dictionary;
    }

    HostDictionary without(HostDictionary dictionary, const std::string& key)
    {
        // Removes each pair with that key and does nothing when there is none, so the loop over
        // missing fields may call it repeatedly.
        std::erase_if(dictionary, [&](const auto& pair) { return pair.first == key; });
        return dictionary;
    }

    std::string error_of(HostValue value)
    {
        // The text "(converted)" stands for success, so an unexpected conversion shows up as a
        // plain mismatch of strings, and a test can also ask for it to say that no error was
        // given.
        auto result = take_snapshot_params_from(std::move(value));
        if (result)
            return "(converted)";
        return result.error();
    }

    TakeSnapshotParams converted(HostValue value)
    {
        // The check does not end the test, since a function returning a value cannot use the fatal
        // assertions. After a failure the caller gets a default record to compare, and the failed
        // result is not read as if it held one.
        auto result = take_snapshot_params_from(std::move(value));
        EXPECT_TRUE(result.has_value()) << (result ? std::string() : result.error());
        return result ? std::move(*result) : TakeSnapshotParams {};
    }

    TEST(TakeSnapshotParamsFrom, RefusesEveryKindButDictionary)
    {
        struct Row {
            HostValue value;
            std::string message;
        };
        // The outermost value is named by its host kind, as in "Integer", whereas a bad field is
        // described with its content, as in "integer `3`". An empty array is refused here too,
        // although the shadow setting takes one for an empty table.
        const std::vector<Row> rows {
            { Nil {}, "invalid type: Nil, expected dictionary" },
            { true, "invalid type: Boolean, expected dictionary" },
            { 3, "invalid type: Integer, expected dictionary" },
            { 1.5, "invalid type: Float, expected dictionary" },
            { "code", "invalid type: String, expected dictionary" },
            { HostArray {}, "invalid type: Array, expected dictionary" },
            { HostArray { "a", "b" }, "invalid type: Array, expected dictionary" },
            { LuaRef { &some_function }, "invalid type: LuaRef, expected dictionary" },
        };
        for (const auto& row : rows)
            EXPECT_EQ(error_of(row.value), row.message);
    }

    TEST(TakeSnapshotParamsFrom, ConvertsRequiredFieldsAndLeavesOptionalOnesEmpty)
    {
        auto params = converted(required_fields());
        EXPECT_TRUE(params.mac_window_bar);
        EXPECT_EQ(params.watermark, "mark");
        EXPECT_EQ(params.code_font_family, "Mono");
        EXPECT_EQ(params.watermark_font_family, "Sans");
        EXPECT_EQ(params.code, "int x;");
        EXPECT_EQ(params.code_file_path, "/src/x.c");
        EXPECT_EQ(params.themes_folder, "/themes");
        EXPECT_EQ(params.fonts_folder, "/fonts");
        EXPECT_EQ(params.theme, "dark");
        EXPECT_EQ(params.bg_theme, "sea");
        EXPECT_EQ(params.file_path, "src/x.c");
        EXPECT_EQ(params.breadcrumbs_separator, "/");
        EXPECT_FALSE(params.has_breadcrumbs);
        EXPECT_FALSE(params.title);
        EXPECT_FALSE(params.extension);
        EXPECT_FALSE(params.save_path);
        EXPECT_FALSE(params.bg_color);
        EXPECT_FALSE(params.start_line_number);
    }

    TEST(TakeSnapshotParamsFrom, ConvertsOptionalFields)
    {
        auto dictionary = required_fields();
        dictionary.emplace_back("title", "T");
        dictionary.emplace_back("extension", "rs");
        dictionary.emplace_back("save_path", "~/x.png");
        dictionary.emplace_back("bg_color", "#ffffff");
        dictionary.emplace_back("start_line_number", 0);
        auto params = converted(dictionary);
        EXPECT_EQ(params.title, "T");
        EXPECT_EQ(params.extension, "rs");
        EXPECT_EQ(params.save_path, "~/x.png");
        EXPECT_EQ(params.bg_color, "#ffffff");
        // The zero must arrive as a value that is present: an empty optional would not compare
        // equal to 0. Lines can thus be numbered from 0, which is not the same as having no
        // numbers.
        EXPECT_EQ(params.start_line_number, 0u);

        // The largest signed 32-bit value, followed by 2 to the power 40, which fits only in 64
        // bits. Passing the number through an int on the way would break the second one.
        EXPECT_EQ(converted(with(required_fields(), "start_line_number", 2147483647)).start_line_number,
            2147483647u);
        EXPECT_EQ(
            converted(with(required_fields(), "start_line_number", int64_t { 1 } << 40)).start_line_number,
            uint64_t { 1 } << 40);
        // Nil is how an optional field says "no value".
        EXPECT_FALSE(converted(with(required_fields(), "bg_color", Nil {})).bg_color);
        EXPECT_FALSE(converted(with(required_fields(), "start_line_number", Nil {})).start_line_number);
    }

    TEST(TakeSnapshotParamsFrom, NamesTheFirstMissingRequiredFieldInDeclarationOrder)
    {
        // A separate list from required_fields, because the order itself is under test. A new
        // required field has to be added to both, at its place in the declaration.
        const std::vector<std::string> order { "mac_window_bar", "watermark", "code_font_family",
            "watermark_font_family", "code", "code_file_path", "themes_folder", "fonts_folder", "theme",
            "bg_theme", "file_path", "breadcrumbs_separator", "has_breadcrumbs" };
        for (size_t i = 0; i < order.size(); ++i) {
            // Drop this field and every later one: the message names this one.
            auto dictionary = required_fields();
            for (size_t j = i; j < order.size(); ++j)
                dictionary = without(dictionary, order[j]);
            // With i = 4 the dictionary ends before "code", so nine fields are missing and the
            // message must name "code", the earliest. The check below drops only that one and
            // expects the same words.
            EXPECT_EQ(error_of(dictionary), "missing field `" + order[i] + "`");
            // Dropping it alone gives the same message.
            EXPECT_EQ(error_of(without(required_fields(), order[i])), "missing field `" + order[i] + "`");
        }
        EXPECT_EQ(error_of(HostDictionary { { "mac_window_bar", true } }), "missing field `watermark`");
        EXPECT_EQ(error_of(HostDictionary {}), "missing field `mac_window_bar`");
    }

    TEST(TakeSnapshotParamsFrom, KeysAreCaseSensitiveAndUnknownOnesAreIgnored)
    {
        // The misspelt key counts as unknown and is skipped, so the complaint is about the missing
        // "code" and not about "Code".
        EXPECT_EQ(error_of(with(without(required_fields(), "code"), "Code", "x")), "missing field `code`");

        auto dictionary = required_fields();
        // Values under unknown keys are not checked: nested tables, functions and nil would each
        // be refused in a string field, yet here they do no harm. This also holds for a key
        // written as a number and for an empty key.
        dictionary.emplace_back("unknown_table", HostDictionary { { "a", HostArray { 1, 2 } } });
        dictionary.emplace_back("unknown_list", HostArray { Nil {}, 1.5 });
        dictionary.emplace_back("unknown_function", LuaRef { &some_function });
        dictionary.emplace_back("1", "number key");
        dictionary.emplace_back("", Nil {});
        EXPECT_EQ(converted(dictionary).code, "int x;");
    }

    TEST(TakeSnapshotParamsFrom, ReportsAWrongKindBeforeMissingFields)
    {
        // Twelve required fields are missing here as well, but absence can only be judged once all
        // pairs have been read, so the wrong kind is met first.
        EXPECT_EQ(
            error_of(HostDictionary { { "code", 42 } }), "invalid type: integer `42`, expected a string");
        // The first bad pair ends the conversion, in the dictionary's order.
        EXPECT_EQ(error_of(HostDictionary { { "has_breadcrumbs", 1 }, { "code", 42 } }),
            "invalid type: integer `1`, expected a boolean");
    }

    TEST(TakeSnapshotParamsFrom, DescribesValuesOfTheWrongKind)
    {
        struct Row {
            std::string field;
            HostValue value;
            std::string message;
        };
        // A wrong kind gives "invalid type", while the right kind out of range gives "invalid
        // value", as for -1. Whole floats count as the wrong kind for start_line_number, so
        // 2147483648.0 is refused. Nil is a wrong kind only in a required field; an optional one
        // takes it as absent.
        const std::vector<Row> rows {
            { "has_breadcrumbs", 1, "invalid type: integer `1`, expected a boolean" },
            { "mac_window_bar", Nil {}, "invalid type: unit value, expected a boolean" },
            { "mac_window_bar", "true", "invalid type: string \"true\", expected a boolean" },
            { "mac_window_bar", HostArray {}, "invalid type: sequence, expected a boolean" },
            { "mac_window_bar", HostDictionary {}, "invalid type: map, expected a boolean" },
            { "mac_window_bar", LuaRef { &some_function }, "invalid type: function, expected a boolean" },
            { "code", 42, "invalid type: integer `42`, expected a string" },
            { "code", -7, "invalid type: integer `-7`, expected a string" },
            { "code", true, "invalid type: boolean `true`, expected a string" },
            { "code", false, "invalid type: boolean `false`, expected a string" },
            { "code", 0.25, "invalid type: floating point `0.25`, expected a string" },
            { "code", Nil {}, "invalid type: unit value, expected a string" },
            { "code", LuaRef { &some_function }, "invalid type: function, expected a string" },
            { "title", 5, "invalid type: integer `5`, expected a string" },
            { "bg_color", HostArray { "#fff" }, "invalid type: sequence, expected a string" },
            { "save_path", false, "invalid type: boolean `false`, expected a string" },
            { "start_line_number", 1.5, "invalid type: floating point `1.5`, expected size_t" },
            { "start_line_number", 2147483648.0,
                "invalid type: floating point `2147483648.0`, expected size_t" },
            { "start_line_number", "3", "invalid type: string \"3\", expected size_t" },
            { "start_line_number", true, "invalid type: boolean `true`, expected size_t" },
            { "start_line_number", HostDictionary {}, "invalid type: map, expected size_t" },
            { "start_line_number", LuaRef { &some_function }, "invalid type: function, expected size_t" },
            { "start_line_number", -1, "invalid value: integer `-1`, expected size_t" },
            { "start_line_number", -2147483648, "invalid value: integer `-2147483648`, expected size_t" },
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.field + " " + row.message);
            EXPECT_EQ(error_of(set(required_fields(), row.field, row.value)), row.message);
        }
    }

    // The digits are the fewest that read back as the same double, so 0.1 stays short while
    // 0.30000000000000004 needs all seventeen. A whole number gets ".0" to show that it is a
    // float, and infinities and NaN get no suffix.
    TEST(TakeSnapshotParamsFrom, WritesFloatsWithShortestDigitsAndNoExponent)
    {
        struct Row {
            double value;
            std::string text;
        };
        const std::vector<Row> rows {
            { 1.5, "1.5" },
            { -2.5, "-2.5" },
            { 2147483648.0, "2147483648.0" },
            { -2147483649.0, "-2147483649.0" },
            { 0.1, "0.1" },
            { 0.30000000000000004, "0.30000000000000004" },
            { 1e-7, "0.0000001" },
            { 123456.789, "123456.789" },
            { 1e21, "1000000000000000000000.0" },
            { 1e300, "1" + std::string(300, '0') + ".0" },
            { 5e-324, "0." + std::string(323, '0') + "5" },
            { 1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0" },
            { std::numeric_limits<double>::infinity(), "inf" },
            { -std::numeric_limits<double>::infinity(), "-inf" },
            { std::nan(""), "NaN" },
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.text);
            // start_line_number refuses floats of whatever size, so each value gets into a
            // message, however large or small it is.
            EXPECT_EQ(error_of(set(required_fields(), "start_line_number", row.value)),
                "invalid type: floating point `" + row.text + "`, expected size_t");
        }
    }

    TEST(TakeSnapshotParamsFrom, EscapesStringsInMessages)
    {
        struct Row {
            std::string value;
            std::string quoted;
        };
        const std::vector<Row> rows {
            { "", R"("")" },
            { "say \"hi\"", R"("say \"hi\"")" },
            { "C:\\dir", R"("C:\\dir")" },
            { "two\nlines", R"("two\nlines")" },
            { "a\tb\rc", R"("a\tb\rc")" },
            { std::string("nul\0", 4), R"("nul\0")" },
            { "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")" },
            { "next\xC2\x85line", R"("next\u{85}line")" },
            { "it's caf\xC3\xA9\xC2\xA0ok", "\"it's caf\xC3\xA9\xC2\xA0ok\"" },
            { "bad\xFF", "\"bad\xEF\xBF\xBD\"" },
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.quoted);
            // A boolean field is used because it refuses any string, even an empty one, and so
            // quotes each of them back.
            EXPECT_EQ(error_of(set(required_fields(), "has_breadcrumbs", row.value)),
                "invalid type: string " + row.quoted + ", expected a boolean");
        }
    }

    TEST(TakeSnapshotParamsFrom, DecodesInvalidUtf8ByMaximalSubparts)
    {
        const std::string fffd = "\xEF\xBF\xBD";
        struct Row {
            std::string bytes;
            std::string text;
        };
        // A broken sequence yields one replacement for the longest prefix that could still have
        // become valid, and decoding resumes at the byte that broke it. So E2 82 followed by a
        // complete euro sign gives one replacement and the euro sign, while E0 80 80 gives three,
        // since 80 may not follow E0.
        const std::vector<Row> rows {
            { "plain", "plain" },
            { "\xE2\x82\xAC \xF0\x9F\x98\x80 \xDF\xBF", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xDF\xBF" },
            { "\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                "\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
            { "\xC3\x28", fffd + "(" },
            { "a\x80z", "a" + fffd + "z" },
            { "\xE2\x82", fffd }, // truncated at the end: one replacement
            { "\xF0\x9F\x98z", fffd + "z" }, // a well-formed prefix is one subpart
            { "\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC" },
            { "\xC0\xAF", fffd + fffd }, // overlong lead bytes are never valid
            { "\xE0\x80\x80", fffd + fffd + fffd },
            { "\xED\xA0\x80", fffd + fffd + fffd }, // surrogate
            { "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd }, // above U+10FFFF
            { "\xF5\xFF", fffd + fffd },
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.text);
            // The same bytes go into a required and an optional text field, so that both are held
            // to the same decoding.
            auto params = converted(set(set(required_fields(), "code", row.bytes), "bg_color", row.bytes));
            EXPECT_EQ(params.code, row.text);
            EXPECT_EQ(params.bg_color, row.text);
        }
    }

    TEST(TakeSnapshotParamsFrom, PathsKeepTheirBytesAndRefuseNul)
    {
        const std::string latin1 = "/pics/caf\xE9.png";
        // One byte that is not valid UTF-8 in each of the four path fields. Replacing it as in
        // other text would name a different file, so paths keep their bytes and lossy_text is used
        // only where a path is shown.
        auto params = converted(
            set(set(set(set(required_fields(), "save_path", latin1), "code_file_path", "/src/\xFF.c"),
                    "themes_folder", "/th\xE8mes"),
                "fonts_folder", "/\xC0"));
        EXPECT_EQ(params.save_path, latin1);
        EXPECT_EQ(params.code_file_path, "/src/\xFF.c");
        EXPECT_EQ(params.themes_folder, "/th\xE8mes");
        EXPECT_EQ(params.fonts_folder, "/\xC0");
        EXPECT_EQ(lossy_text(latin1), "/pics/caf\xEF\xBF\xBD.png") << "the text for messages";

        for (const char* name : { "save_path", "code_file_path", "themes_folder", "fonts_folder" }) {
            SCOPED_TRACE(name);
            // The explicit length of 11 keeps the NUL and what follows it in the string. A system
            // call would stop at the NUL and use "/x.txt", a different file from the one named, so
            // the conversion refuses it.
            EXPECT_EQ(error_of(set(required_fields(), name, std::string("/x.txt\0.png", 11))),
                std::string(name) + " contains a NUL byte");
            // The kind is checked as for any string.
            EXPECT_EQ(
                error_of(set(required_fields(), name, 1)), "invalid type: integer `1`, expected a string");
        }
        EXPECT_EQ(error_of(set(required_fields(), "code_file_path", Nil {})),
            "invalid type: unit value, expected a string");
        // save_path is the one optional path: nil leaves it empty, where the required path above
        // reports a wrong kind.
        EXPECT_FALSE(converted(set(required_fields(), "save_path", Nil {})).save_path.has_value());
        // Other text may hold NUL: it is drawn, not handed to the system.
        EXPECT_EQ(
            converted(set(required_fields(), "code", std::string("a\0b", 3))).code, std::string("a\0b", 3));
    }

    TEST(IsSettingName, MatchesTheKeysByteForByte)
    {
        for (const char* key : { "code", "save_path", "start_line_number", "mac_window_bar" })
            EXPECT_TRUE(is_setting_name(key)) << key;
        // The last entry is "code" with a NUL as its fifth byte. It must not match, which a
        // comparison that stops at the first NUL would get wrong. Case and trailing spaces count
        // as well.
        for (const std::string& key :
            std::vector<std::string> { "", "Code", "code ", "extra", "1", std::string("code\0", 5) })
            EXPECT_FALSE(is_setting_name(key)) << key;
    }

    TEST(TakeSnapshotParamsFrom, RefusesAFieldGivenTwice)
    {
        EXPECT_EQ(error_of(with(required_fields(), "code", "again")), "duplicate field `code`");
        // The repetition is found before its value is looked at.
        EXPECT_EQ(
            error_of(with(required_fields(), "has_breadcrumbs", 1)), "duplicate field `has_breadcrumbs`");
        // Nil leaves the title empty, yet the second title is still refused. The repetition has to
        // be noticed by the key having been seen and not by the field already holding a value.
        EXPECT_EQ(error_of(with(with(required_fields(), "title", Nil {}), "title", "t")),
            "duplicate field `title`");
    }

    // The code of required_fields() has one line; these settings give it five, numbered from 8.
    HostDictionary five_lines_from_8(HostDictionary dictionary)
    {
        // Five lines numbered from 8 make 8 to 12 the valid line numbers. That range is what the
        // messages about highlight_lines quote.
        return set(set(std::move(dictionary), "code", "a\nb\nc\nd\ne"), "start_line_number", 8);
    }

    TEST(PictureSettings, AbsentKeysLeaveTheRecordAsWithoutThem)
    {
        TakeSnapshotParams params = converted(required_fields());
        EXPECT_FALSE(params.highlight_lines);
        EXPECT_FALSE(params.window_color);
        EXPECT_FALSE(params.shadow);
        EXPECT_FALSE(params.scale);
        EXPECT_FALSE(params.tab_width);
        // nil is as good as absent.
        for (const char* key : { "highlight_lines", "window_color", "shadow", "scale", "tab_width" }) {
            // All five fields are looked at after each key, so a nil that wrongly filled a
            // neighbouring field would show too.
            TakeSnapshotParams with_nil = converted(set(required_fields(), key, Nil {}));
            EXPECT_FALSE(with_nil.highlight_lines || with_nil.window_color || with_nil.shadow
                || with_nil.scale || with_nil.tab_width)
                << key;
        }
    }

    TEST(PictureSettings, ConvertsGoodValues)
    {
        TakeSnapshotParams p = converted(five_lines_from_8(set(
            set(set(set(set(required_fields(), "highlight_lines", HostArray { 8, HostArray { 10, 12 }, 12 }),
                        "window_color", "theme"),
                    "shadow", true),
                "scale", 1.5),
            "tab_width", 16)));
        ASSERT_TRUE(p.highlight_lines);
        // A single number becomes a range of one line. The last 12 is already covered by 10 to 12,
        // but entries are kept in order and neither merged nor dropped.
        EXPECT_EQ(*p.highlight_lines, (std::vector<LineRange> { { 8, 8 }, { 10, 12 }, { 12, 12 } }));
        EXPECT_EQ(p.window_color, "theme");
        EXPECT_EQ(p.shadow, ShadowSettings {});
        EXPECT_EQ(p.scale, 1.5f);
        EXPECT_EQ(p.tab_width, 16u);

        struct ShadowRow {
            HostValue value;
            std::optional<ShadowSettings> expected;
        };
        // False means no shadow, the same as leaving the key out. A table changes only the members
        // it names: with just a blur of 0, the offset stays 8 and the colour #00000059, and with
        // the other two given the blur stays 20. An empty Lua table arrives as an array, so that
        // one is taken as all defaults.
        const std::vector<ShadowRow> shadows {
            { false, std::nullopt },
            { HostArray {}, ShadowSettings {} }, // an empty Lua table
            { HostDictionary { { "blur", 0 } }, ShadowSettings { 0, 8, "#00000059" } },
            { HostDictionary { { "offset_y", -2.5 }, { "color", "#ff000080" } },
                ShadowSettings { 20, -2.5f, "#ff000080" } },
            { HostDictionary { { "blur", 100 }, { "offset_y", 100 } },
                ShadowSettings { 100, 100, "#00000059" } },
        };
        for (const ShadowRow& row : shadows)
            EXPECT_EQ(converted(set(required_fields(), "shadow", row.value)).shadow, row.expected);
        // The limits of the ranges are accepted.
        EXPECT_EQ(converted(set(required_fields(), "scale", 1)).scale, 1.0f);
        EXPECT_EQ(converted(set(required_fields(), "scale", 4.0)).scale, 4.0f);
        EXPECT_EQ(converted(set(required_fields(), "tab_width", 1)).tab_width, 1u);
        // Without a start number lines count from 1; a final empty line is a line of its own.
        EXPECT_TRUE(
            converted(set(set(required_fields(), "code", "x\n"), "highlight_lines", HostArray { 1, 2 }))
                .highlight_lines);
        // An empty list is kept as a list that is present, so code reading the record cannot take
        // a filled optional to mean there are lines to highlight.
        EXPECT_TRUE(converted(set(required_fields(), "highlight_lines", HostArray {})).highlight_lines);
    }

    TEST(PictureSettings, EveryBadValueHasItsMessage)
    {
        struct Row {
            std::string field;
            HostValue value;
            std::string message;
        };
        // Kind is judged before range: tab_width 17 is an invalid value, but 2.5 an invalid type.
        // For a range reaching outside the code the message names the end that is outside, 13 for
        // 11 to 13. NaN needs care because it compares false with both limits, so testing for
        // below 1 or above 4 would let it through.
        const std::vector<Row> rows {
            { "highlight_lines", 3, "invalid type: integer `3`, expected a list of line numbers" },
            { "highlight_lines", HostDictionary { { "a", 1 } },
                "invalid type: map, expected a list of line numbers" },
            { "highlight_lines", HostArray { "9" },
                "invalid type: string \"9\", expected a line number or a list of two line numbers" },
            { "highlight_lines", HostArray { 8.5 },
                "invalid type: floating point `8.5`, expected a line number or a list of two line numbers" },
            { "highlight_lines", HostArray { -1 }, "invalid value: integer `-1`, expected a line number" },
            { "highlight_lines", HostArray { HostArray { 8 } },
                "invalid length 1, expected a list of two line numbers" },
            { "highlight_lines", HostArray { HostArray { 8, 9, 10 } },
                "invalid length 3, expected a list of two line numbers" },
            { "highlight_lines", HostArray { HostArray { 8, true } },
                "invalid type: boolean `true`, expected a line number or a list of two line numbers" },
            { "highlight_lines", HostArray { HostArray { 10, 9 } },
                "invalid value: range `10, 9`, expected a range whose first line is not after its last" },
            // Lines outside the code: before the first and after the last, alone or in a range.
            { "highlight_lines", HostArray { 7 },
                "invalid value: line `7` of highlight_lines, expected a line of the code, 8 to 12" },
            { "highlight_lines", HostArray { 13 },
                "invalid value: line `13` of highlight_lines, expected a line of the code, 8 to 12" },
            { "highlight_lines", HostArray { HostArray { 11, 13 } },
                "invalid value: line `13` of highlight_lines, expected a line of the code, 8 to 12" },
            { "window_color", 5, "invalid type: integer `5`, expected a string" },
            { "window_color", true, "invalid type: boolean `true`, expected a string" },
            { "shadow", 1,
                "invalid type: integer `1`, expected true or a table of blur, offset_y and color" },
            { "shadow", "yes",
                "invalid type: string \"yes\", expected true or a table of blur, offset_y and color" },
            { "shadow", HostArray { 1 },
                "invalid type: sequence, expected true or a table of blur, offset_y and color" },
            { "shadow", HostDictionary { { "spread", 2 } },
                "unknown field `spread`, expected one of `blur`, `offset_y`, `color`" },
            { "shadow", HostDictionary { { "blur", -1 } },
                "invalid value: integer `-1`, expected a blur from 0 to 100" },
            { "shadow", HostDictionary { { "blur", 100.5 } },
                "invalid value: floating point `100.5`, expected a blur from 0 to 100" },
            { "shadow", HostDictionary { { "blur", "big" } },
                "invalid type: string \"big\", expected a blur from 0 to 100" },
            { "shadow", HostDictionary { { "offset_y", 101 } },
                "invalid value: integer `101`, expected an offset from -100 to 100" },
            { "shadow", HostDictionary { { "offset_y", -100.5 } },
                "invalid value: floating point `-100.5`, expected an offset from -100 to 100" },
            { "shadow", HostDictionary { { "color", 0 } }, "invalid type: integer `0`, expected a string" },
            { "scale", 0.5, "invalid value: floating point `0.5`, expected a number from 1 to 4" },
            { "scale", 5, "invalid value: integer `5`, expected a number from 1 to 4" },
            { "scale", 4.01, "invalid value: floating point `4.01`, expected a number from 1 to 4" },
            { "scale", std::nan(""), "invalid value: floating point `NaN`, expected a number from 1 to 4" },
            { "scale", "3", "invalid type: string \"3\", expected a number from 1 to 4" },
            { "scale", true, "invalid type: boolean `true`, expected a number from 1 to 4" },
            { "tab_width", 0, "invalid value: integer `0`, expected an integer from 1 to 16" },
            { "tab_width", 17, "invalid value: integer `17`, expected an integer from 1 to 16" },
            { "tab_width", 2.5, "invalid type: floating point `2.5`, expected an integer from 1 to 16" },
            { "tab_width", "4", "invalid type: string \"4\", expected an integer from 1 to 16" },
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.field + " " + row.message);
            // The five lines are set last and touch only the code and the start number, so the bad
            // value in the row stays the sole reason for refusal. For the rows on other fields
            // they make no difference.
            EXPECT_EQ(error_of(five_lines_from_8(set(required_fields(), row.field, row.value))), row.message);
        }
        // The code's lines are checked once all pairs are read, whatever their order.
        HostDictionary late_code { { "highlight_lines", HostArray { 3 } } };
        for (auto& pair : required_fields())
            late_code.push_back(pair);
        EXPECT_EQ(error_of(set(std::move(late_code), "code", "1\n2\n3")), "(converted)");
    }

} // namespace
} // namespace generator::config
