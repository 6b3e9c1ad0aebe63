// The components that carry text: how they are built from the settings and how they measure.

#include <gtest/gtest.h>

#include "code.h"
#include "components/breadcrumbs.h"
#include "components/code_block.h"
#include "components/editor/code.h"
#include "components/line_number.h"
#include "components/watermark.h"

namespace generator::components {
namespace {

    // The shown string is the whole text expected back, so a case also pins what must stay
    // untouched, such as the backslash in "a\b/c".
    struct CrumbCase {
        std::string path, separator, shown;
    };

    // Each slash becomes one separator with no tidying: "a//b/" gives two separators in a row and
    // one at the end, and a leading slash leaves a leading separator. The "$1\" case would come
    // out differently if the separator were read as a pattern replacement.
    TEST(Breadcrumbs, SeparatorReplacesEverySlashLiterally)
    {
        for (const CrumbCase& c : {
                 CrumbCase { "src/main.rs", " > ", "src > main.rs" },
                 CrumbCase { "/home/u/x.rs", " > ", " > home > u > x.rs" },
                 CrumbCase { "main.rs", " > ", "main.rs" },
                 CrumbCase { "a\\b/c", "/", "a\\b/c" },
                 CrumbCase { "a/b", "$1\\", "a$1\\b" },
                 CrumbCase { "a//b/", "\xE2\x80\xBA",
                     "a\xE2\x80\xBA\xE2\x80\xBA"
                     "b\xE2\x80\xBA" },
                 CrumbCase { "", " > ", "" },
             }) {
            auto crumbs = Breadcrumbs::from_path(c.path, c.separator, Breadcrumbs::Visibility::Shown, 15.0f);
            EXPECT_EQ(crumbs.path(), c.shown) << c.path;
        }
    }

    TEST(Breadcrumbs, MeasuredWhenShownNothingWhenHidden)
    {
        // An empty path has no row, so the outer height of 5 is the top margin alone, while the
        // width still stands at 100.
        auto empty = Breadcrumbs::from_path("", " > ", Breadcrumbs::Visibility::Shown, 15.0f);
        EXPECT_EQ(empty.parsed_style(), (ComponentStyle { 100, 5, {}, { 0, 0, 5, 0 }, ComponentAlign::Row }));
        auto long_path = Breadcrumbs::from_path(
            std::string(20, 'a') + "/b", "::", Breadcrumbs::Visibility::Shown, 15.0f);
        // Twenty letters, the two of "::" and the final b make 23 columns of 8 units, 184 in all.
        // That is well above the 100 an empty path gets, so the minimum cannot hide a wrong count.
        EXPECT_FLOAT_EQ(long_path.parsed_style().width, 23 * 8.0f);
        // Multi-byte separators count by their display columns: one each for a narrow arrow.
        auto arrows = Breadcrumbs::from_path(
            "a/b/c/d/e/f/g/h/i", "\xE2\x80\xBA", Breadcrumbs::Visibility::Shown, 15.0f);
        // Nine letters and eight arrows are 17 columns, 136 units. Each arrow takes three bytes,
        // so counting bytes would give 33 columns and 264 units.
        EXPECT_FLOAT_EQ(arrows.parsed_style().width, (9 + 8) * 8.0f);
        auto hidden = Breadcrumbs::from_path("src/main.rs", " > ", Breadcrumbs::Visibility::Hidden, 15.0f);
        EXPECT_EQ(hidden.parsed_style(), ComponentStyle {});
        // A hidden path takes no room, yet render_condition stays true: the empty style is what
        // tells it apart from a shown one, not this condition.
        EXPECT_TRUE(hidden.render_condition());
    }

    struct NumberCase {
        const char* name;
        std::string code;
        std::optional<uint64_t> start;
        std::vector<std::string> lines;
        float width; // outer, with the 10 margin
    };

    // Numbers are padded on the left to the length of the longest one, so 8 to 10 gives " 8", "
    // 9", "10". The outer width is 9.05 for each digit plus the margin: two digits make 18.1 + 10
    // = 28.1.
    TEST(LineNumber, NumbersRightAligned)
    {
        for (const NumberCase& c : {
                 NumberCase { "ThreeFromOne", "a\nb\nc", 1, { "1", "2", "3" }, 19.05f },
                 NumberCase { "EightToTen", "a\nb\nc", 8, { " 8", " 9", "10" }, 28.1f },
                 NumberCase { "ZeroOneLine", "x", 0, { "0" }, 19.05f },
                 NumberCase { "EmptyCodeIsOneLine", "", 5, { "5" }, 19.05f },
                 NumberCase { "FinalFeedIsNumbered", "a\nb\n", 1, { "1", "2", "3" }, 19.05f },
                 // Counted on the raw code: indentation and tabs do not change the count.
                 NumberCase { "RawCodeCounts", "\t\ta\n\n\t\tb", 99, { " 99", "100", "101" }, 37.15f },
             }) {
            SCOPED_TRACE(c.name);
            LineNumber column = LineNumber::create(c.code, c.start, 20.0f);
            EXPECT_TRUE(column.render_condition());
            EXPECT_EQ(column.lines(), c.lines);
            ComponentStyle style = column.parsed_style();
            EXPECT_FLOAT_EQ(style.width, c.width);
            // With no layout passed to create, each line of code counts as one row of 20 units.
            // The column cannot know of wrapped lines this way; the test with a shared layout
            // covers those.
            EXPECT_FLOAT_EQ(style.height, 20.0f * static_cast<float>(c.lines.size()));
            EXPECT_EQ(style.margin, (Spacing { 0, 10, 0, 0 }));
        }
    }

    // A missing start differs from a start of 0, which draws "0". Here there are no lines and no
    // height, but the width of 10 remains, so the code beside the column keeps its distance.
    TEST(LineNumber, WithoutStartNotDrawnButKeepsItsMargin)
    {
        LineNumber column = LineNumber::create("a\nb", std::nullopt, 20.0f);
        EXPECT_FALSE(column.render_condition());
        EXPECT_TRUE(column.lines().empty());
        EXPECT_EQ(
            column.parsed_style(), (ComponentStyle { 10, 0, {}, { 0, 10, 0, 0 }, ComponentAlign::Row }));
    }

    TEST(Watermark, RoomOnlyWithText)
    {
        EXPECT_EQ(Watermark("").parsed_style(), ComponentStyle {});
        // The height of 37 is nothing but the margins, 15 above and 22 below; the text adds no
        // width or height of its own to the style.
        EXPECT_EQ(Watermark("x").parsed_style(),
            (ComponentStyle { 0, 37, {}, { 0, 0, 15, 22 }, ComponentAlign::Row }));
    }

    const std::string kThemes = std::string(GENERATOR_TEST_DATA) + "/pipeline/themes";

    // Shared settings for the tests that need a real font or theme. The fonts folder is a path not
    // meant to exist, so the DejaVu families must be found elsewhere on the machine running the
    // tests. Passing another themes folder makes highlighting fail without touching the measuring.
    std::shared_ptr<const config::TakeSnapshotParams> settings(
        std::string family, std::string themes_folder = kThemes)
    {
        config::TakeSnapshotParams p;
        p.code_font_family = std::move(family);
        p.extension = "rs";
        p.themes_folder = std::move(themes_folder);
        p.fonts_folder = "/nonexistent/fonts";
        p.theme = "pipeline";
        p.bg_theme = "default";
        return std::make_shared<const config::TakeSnapshotParams>(std::move(p));
    }

    TEST(Breadcrumbs, WideFontGrowsTheLineInsteadOfCuttingIt)
    {
        const std::string path
            = std::string(16, 'W') + "/" + std::string(13, 'W') + ".rs"; // 33 bytes: 264 units
        auto mono = Breadcrumbs::from_path(
            path, "/", Breadcrumbs::Visibility::Shown, 15.0f, settings("DejaVu Sans Mono"));
        // In the mono font 33 characters of 22 pixels are 726 pixels, or 242 units at scale 3.
        // That is less than the byte measure of 264, so the byte measure stands: a font can widen
        // the line but not narrow it.
        EXPECT_FLOAT_EQ(mono.parsed_style().width, 264.0f);
        auto wide = Breadcrumbs::from_path(
            path, "/", Breadcrumbs::Visibility::Shown, 15.0f, settings("DejaVu Sans"));
        ComponentStyle style = wide.parsed_style();
        EXPECT_GT(style.width, 264.0f);
        EXPECT_FLOAT_EQ(style.height, 20.0f);
        EXPECT_EQ(wide.parsed_style(), style);

        // Drawn: the end of the path stands past the byte-measured width, on the one line.
        auto canvas = std::move(canvas::Canvas::create(uint32_t(style.width * 3) + 30, 120)).value();
        ComponentContext context { settings("DejaVu Sans"), 3.0f };
        ASSERT_TRUE(wide.draw_self(canvas, context, { 0, 0 }, style).has_value());
        // At scale 3 the row of 15 units ends at pixel 45 and the byte-measured width at pixel
        // 792. Ink right of 792 proves the line grew, and ink from 45 down would be a second row.
        // The alpha limit of 128 leaves out faint edge pixels.
        int beyond = 0, below = 0;
        for (uint32_t y = 0; y < canvas.height(); ++y)
            for (uint32_t x = 0; x < canvas.width(); ++x) {
                bool ink = canvas.pixel(x, y).a > 128;
                beyond += ink && y < 45 && x > 264 * 3;
                below += ink && y >= 45;
            }
        EXPECT_GT(beyond, 20);
        EXPECT_EQ(below, 0);
    }

    // The width is 9.05 units for each byte of the longest line, but at least 100: 12 bytes give
    // 108.6 and a lone x gives 100. The final line feed of the main example adds no row, so three
    // lines make 60, and empty code has no height at all.
    TEST(Code, SizedByCalcWhInAFontThatFits)
    {
        struct Case {
            std::string code;
            Dimensions size;
        };
        for (const Case& c : { Case { "let a = 1234", { 108.6f, 20 } }, Case { "x", { 100, 20 } },
                 Case { "fn main() {\n    println!(\"hello, world\");\n}\n", { 29 * 9.05f, 60 } },
                 Case { "", { 100, 0 } } }) {
            Code code(prepare_code(c.code), 20.0f, 15.0f, settings("DejaVu Sans Mono"), 3.0f);
            ComponentStyle style = code.parsed_style();
            EXPECT_FLOAT_EQ(style.width, c.size.width) << c.code;
            EXPECT_FLOAT_EQ(style.height, c.size.height) << c.code;
            EXPECT_FALSE(code.widened());
            EXPECT_EQ(code.parsed_style(), style) << "the same every time";
        }
    }

    TEST(Code, WideFontGrowsTheBoxInsteadOfWrapping)
    {
        // The line of narrow letters has as many bytes as the wide one, so the byte measure is 181
        // for both and only the font can tell them apart. It also gives a second row, whose place
        // would shift if the first line wrapped.
        const std::string text = std::string(20, 'W') + "\n" + std::string(20, 'i');
        Code code(text, 20.0f, 15.0f, settings("DejaVu Sans"), 3.0f);
        ComponentStyle style = code.parsed_style();
        EXPECT_TRUE(code.widened());
        EXPECT_GT(style.width, 181.0f); // the byte measure of 20 bytes
        EXPECT_FLOAT_EQ(style.height, 40.0f);
        EXPECT_EQ(code.parsed_style(), style);

        // Drawn: the W line reaches past the byte-measured box and nothing falls below the box.
        auto canvas = std::move(canvas::Canvas::create(uint32_t(style.width * 3) + 60, 200)).value();
        ComponentContext context { settings("DejaVu Sans"), 3.0f };
        ASSERT_TRUE(code.draw_self(canvas, context, { 10, 10 }, style).has_value());
        int beyond = 0, below = 0;
        // Drawn at 10, 10 and scale 3, the box starts at pixel 30, so its first row spans 30 to 90
        // and the byte-measured width ends at 30 + 543 = 573.
        for (uint32_t y = 30; y < 90; ++y)
            for (uint32_t x = 30 + 181 * 3; x < canvas.width(); ++x)
                beyond += canvas.pixel(x, y).a > 128;
        // Two rows of 60 pixels from pixel 30 end at 150. Here even the faintest pixel counts,
        // since nothing at all may reach below the box.
        for (uint32_t y = 150; y < 200; ++y)
            for (uint32_t x = 0; x < canvas.width(); ++x)
                below += canvas.pixel(x, y).a > 0;
        EXPECT_GT(beyond, 20);
        EXPECT_EQ(below, 0);
    }

    // Rows of the box that hold ink, as [first, last] per row of 20 units at scale 3.
    std::vector<bool> inked_rows(const canvas::Canvas& canvas, int rows)
    {
        // The extra last entry gathers the ink of everything under the expected rows: with three
        // rows, pixel row 200 gives 200 / 60 = 3 and lands there. A wanted result therefore ends
        // in false.
        std::vector<bool> inked(rows + 1, false);
        for (uint32_t y = 0; y < canvas.height(); ++y)
            for (uint32_t x = 0; x < canvas.width(); ++x)
                if (canvas.pixel(x, y).a > 128)
                    inked[std::min<uint32_t>(y / 60, rows)] = true;
        return inked;
    }

    TEST(Code, LineBreaksOtherThanLineFeedLoseNoLine)
    {
        // CRLF lines, a lone "\r", U+2028 and U+2029: one row per "\n" line, all drawn, none below.
        for (const char* text : { "let a;\r\nlet b;\r\nlet c;\r\n", "let a;\rx\nlet b;\nlet c;",
                 "let a;\xE2\x80\xA8x\nlet b;\xE2\x80\xA9y\nlet c;" }) {
            SCOPED_TRACE(text);
            // The text goes in without prepare_code, so Code itself has to cope with these
            // characters. If its text layout broke lines at them, the drawing would have more rows
            // than the measured 60 units hold.
            Code code(text, 20.0f, 15.0f, settings("DejaVu Sans Mono"), 3.0f);
            ComponentStyle style = code.parsed_style();
            ASSERT_FLOAT_EQ(style.height, 60.0f);
            auto canvas = std::move(canvas::Canvas::create(uint32_t(style.width * 3), 240)).value();
            ComponentContext context { settings("DejaVu Sans Mono"), 3.0f };
            ASSERT_TRUE(code.draw_self(canvas, context, { 0, 0 }, style).has_value());
            EXPECT_EQ(inked_rows(canvas, 3), (std::vector<bool> { true, true, true, false }));
        }
    }

    TEST(Code, HighlightingFailureKeepsTheMeasuredBoxAndIsReportedWhenDrawn)
    {
        // Measuring needs the font but not the theme, so the missing themes folder changes nothing
        // about the size: 12 bytes still give 108.6. The failure only comes out of draw_self,
        // which lets the surrounding layout be worked out first.
        Code code("let a = 1234", 20.0f, 15.0f, settings("DejaVu Sans Mono", "/nonexistent/themes"), 3.0f);
        EXPECT_FLOAT_EQ(code.parsed_style().width, 108.6f);
        auto canvas = std::move(canvas::Canvas::create(600, 100)).value();
        ComponentContext context { settings("DejaVu Sans Mono", "/nonexistent/themes"), 3.0f };
        auto drawn = code.draw_self(canvas, context, { 0, 0 }, code.parsed_style());
        // This has to be an assertion that ends the test, because error() may not be read from a
        // result that holds a value.
        ASSERT_FALSE(drawn.has_value());
        EXPECT_EQ(drawn.error().message(), "Highlight code failed!");
    }

    // DejaVu Sans Mono at 45 pixels advances 27 whole pixels a character: 1,111 of them fit in the
    // 30,000 pixels of a box at the cap, while the byte measure reaches the cap at 1,105 bytes.
    TEST(Code, WidthStopsAtTheCapAndLongerLinesWrapIntoMoreRows)
    {
        struct Case {
            const char* name;
            std::string code;
            std::string family;
            Dimensions size;
            // Pairs of a line index, counted from 0, and the rows it needs beyond its first. Lines
            // that fit are not listed, so 3,000 characters at 1,111 a row appear as two extra
            // rows.
            std::vector<CodeLayout::Wrap> wraps;
        };
        const std::string mono = "DejaVu Sans Mono";
        for (const Case& c : {
                 Case { "JustUnderTheCap", std::string(1104, 'x'), mono, { 1104 * 9.05f, 20 }, {} },
                 Case { "JustOverTheCapStillOneRow", std::string(1105, 'x'), mono, { 10000, 20 }, {} },
                 Case { "AsManyAsARowHolds", std::string(1111, 'x'), mono, { 10000, 20 }, {} },
                 Case { "OneMoreWraps", std::string(1112, 'x'), mono, { 10000, 40 }, { { 0, 1 } } },
                 Case { "OnlyTheLongLineGrows",
                     "a\n" + std::string(3000, 'x') + "\nb\n" + std::string(2300, 'y'), mono,
                     { 10000, 20 * (1 + 3 + 1 + 3) }, { { 1, 2 }, { 3, 2 } } },
                 // 1,000 bytes measure 9,050, but W in DejaVu Sans is some 44 pixels wide: past the
                 // cap once drawn, so the line wraps there too.
                 Case { "WideFontPastTheCap", std::string(1000, 'W'), "DejaVu Sans", { 10000, 40 },
                     { { 0, 1 } } },
             }) {
            SCOPED_TRACE(c.name);
            Code code(c.code, 20.0f, 15.0f, settings(c.family), 3.0f);
            ComponentStyle style = code.parsed_style();
            EXPECT_FLOAT_EQ(style.width, c.size.width);
            EXPECT_FLOAT_EQ(style.height, c.size.height);
            EXPECT_EQ(code.layout()->wraps(), c.wraps);
            EXPECT_EQ(code.parsed_style(), style) << "the same every time";
        }
    }

    // Rows (of `row` pixels) of the canvas within columns [x0, x1) that hold ink.
    std::vector<bool> inked_rows(const canvas::Canvas& canvas, uint32_t x0, uint32_t x1, uint32_t row)
    {
        // Unlike the overload above, this one gathers nothing in a last entry. A canvas of 360
        // pixels with rows of 60 gives six entries, and pixels left over under the last whole row
        // are not looked at. Callers make the canvas one row taller than the box to see overflow.
        std::vector<bool> inked(canvas.height() / row, false);
        for (uint32_t y = 0; y < inked.size() * row; ++y)
            for (uint32_t x = x0; x < std::min(x1, canvas.width()); ++x)
                if (canvas.pixel(x, y).a > 128)
                    inked[y / row] = true;
        return inked;
    }

    TEST(Code, WrappedLineIsDrawnRowByRowInsideItsBox)
    {
        // 3,000 bytes: rows of 1,111, 1,111 and 778 characters, then the next line.
        Code code("a\n" + std::string(3000, 'x') + "\nb", 20.0f, 15.0f, settings("DejaVu Sans Mono"), 3.0f);
        ComponentStyle style = code.parsed_style();
        ASSERT_FLOAT_EQ(style.height, 100.0f);
        auto canvas = std::move(canvas::Canvas::create(30000, 360)).value();
        ComponentContext context { settings("DejaVu Sans Mono"), 3.0f };
        ASSERT_TRUE(code.draw_self(canvas, context, { 0, 0 }, style).has_value());
        EXPECT_EQ(
            inked_rows(canvas, 0, 30000, 60), (std::vector<bool> { true, true, true, true, true, false }));
        // The third row of the long line ends after 778 characters; the first ones reach the edge.
        EXPECT_EQ(inked_rows(canvas, 800 * 27, 30000, 60),
            (std::vector<bool> { false, true, true, false, false, false }));
    }

    TEST(LineNumber, NumberStandsBesideTheFirstRowOfAWrappedLine)
    {
        // Numbered on the raw code, measured on the prepared one (the shared tab indentation goes).
        const std::string raw = "\ta\n\t" + std::string(3000, 'x') + "\n\tb";
        ComponentContext context { settings("DejaVu Sans Mono"), 3.0f };
        // Whichever asks first measures; both see the same rows.
        for (bool numbers_first : { true, false }) {
            SCOPED_TRACE(numbers_first);
            // The layout is built without any code. The code arrives through the Code object
            // sharing it, which is why both components exist before either style is asked for.
            auto layout = std::make_shared<CodeLayout>(20.0f, 15.0f, context.params, 3.0f);
            LineNumber column = LineNumber::create(raw, 1, 20.0f, layout);
            Code code(prepare_code(raw), layout);
            ComponentStyle numbers = numbers_first ? column.parsed_style() : ComponentStyle {};
            ComponentStyle box = code.parsed_style();
            if (!numbers_first)
                numbers = column.parsed_style();
            EXPECT_FLOAT_EQ(box.height, 100.0f);
            EXPECT_FLOAT_EQ(numbers.height, 100.0f);
            // The two empty lines after "2" stand for the second and third rows of the wrapped
            // line. They push "3" down to the fifth row, level with the last line of code.
            EXPECT_EQ(column.text(), "1\n2\n\n\n3");
            EXPECT_EQ(column.parsed_style(), numbers);

            auto canvas = std::move(canvas::Canvas::create(60, 360)).value();
            ASSERT_TRUE(column.draw_self(canvas, context, { 0, 0 }, numbers).has_value());
            EXPECT_EQ(
                inked_rows(canvas, 0, 60, 60), (std::vector<bool> { true, true, false, false, true, false }));
        }
        // Without a start number the code is not measured for the column's sake, and nothing counts.
        auto layout = std::make_shared<CodeLayout>(20.0f, 15.0f, context.params, 3.0f);
        LineNumber hidden = LineNumber::create(raw, std::nullopt, 20.0f, layout);
        EXPECT_FLOAT_EQ(hidden.parsed_style().height, 0.0f);
    }

    TEST(Breadcrumbs, PathPastTheCapWrapsOntoMoreRows)
    {
        // The path is drawn at 36 pixels, 22 whole pixels a character in DejaVu Sans Mono: 1,363 of
        // them fit at the cap. Without a font the byte measure (8 a byte) counts the rows.
        struct Case {
            const char* name;
            size_t bytes;
            bool with_font;
            Dimensions size; // outer: with the margin of 5 above
        };
        for (const Case& c : {
                 Case { "AtTheCapByBytes", 1250, false, { 10000, 20 } },
                 Case { "OverTheCapByBytes", 1251, false, { 10000, 35 } },
                 Case { "AtTheCapInTheFont", 1250, true, { 10000, 20 } },
                 Case { "OverTheCapByBytesFitsTheFont", 1251, true, { 10000, 20 } },
                 Case { "ThreeRowsInTheFont", 3000, true, { 10000, 50 } },
             }) {
            SCOPED_TRACE(c.name);
            // The path holds no slash, so the separator adds nothing and the byte count stays as
            // given. At 1,251 bytes the byte measure is 10,008 and wraps, while the font needs
            // 27,522 of the 30,000 pixels and keeps one row.
            auto crumbs = Breadcrumbs::from_path(std::string(c.bytes, 'a'), " > ",
                Breadcrumbs::Visibility::Shown, 15.0f, c.with_font ? settings("DejaVu Sans Mono") : nullptr);
            ComponentStyle style = crumbs.parsed_style();
            EXPECT_FLOAT_EQ(style.width, c.size.width);
            EXPECT_FLOAT_EQ(style.height, c.size.height);
            EXPECT_EQ(crumbs.parsed_style(), style);
        }

        // Drawn: all three rows of the path (1,363, 1,363 and 273 characters), nothing below them.
        auto crumbs = Breadcrumbs::from_path(
            std::string(2999, 'a'), "/", Breadcrumbs::Visibility::Shown, 15.0f, settings("DejaVu Sans Mono"));
        ComponentStyle style = crumbs.parsed_style();
        ASSERT_FLOAT_EQ(style.height, 50.0f);
        auto canvas = std::move(canvas::Canvas::create(30000, 180)).value();
        ComponentContext context { settings("DejaVu Sans Mono"), 3.0f };
        ASSERT_TRUE(crumbs.draw_self(canvas, context, { 0, 0 }, style).has_value());
        EXPECT_EQ(inked_rows(canvas, 0, 30000, 45), (std::vector<bool> { true, true, true, false }));
        // Column 8,800 lies past the end of the third row, which stops at 273 * 22 = 6,006 pixels,
        // while the two full rows run on.
        EXPECT_EQ(inked_rows(canvas, 400 * 22, 30000, 45), (std::vector<bool> { true, true, false, false }));
    }

    TEST(CodeBlock, RowOfNumbersAndCode)
    {
        Children children;
        children.push_back(std::make_unique<LineNumber>(LineNumber::create("let a = 1234", 1, 20.0f)));
        children.push_back(
            std::make_unique<Code>("let a = 1234", 20.0f, 15.0f, settings("DejaVu Sans Mono"), 3.0f));
        CodeBlock block(std::move(children));
        ComponentStyle style = block.parsed_style();
        // The column's 19.05, margin included, and the code's 108.6 stand side by side, so widths
        // add up. Heights do not: the taller child's 20 plus the block's own top margin of 10
        // gives 30.
        EXPECT_FLOAT_EQ(style.width, 127.65f);
        EXPECT_FLOAT_EQ(style.height, 30.0f);
        EXPECT_EQ(style.margin, (Spacing { 0, 0, 10, 0 }));
    }

} // namespace
} // namespace generator::components
