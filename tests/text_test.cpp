#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "canvas/font_system.h"
#include "canvas/png.h"
#include "canvas/shadow.h"
#include "text.h"

using namespace generator;
using canvas::Canvas;
using canvas::FontCache;
namespace fs = std::filesystem;

namespace {

Canvas make(uint32_t w, uint32_t h)
{
    auto canvas = Canvas::create(w, h);
    EXPECT_TRUE(canvas.has_value());
    return std::move(canvas).value();
}

// The bounds start inverted, so the first inked pixel sets all four through min and max. A right
// edge still at -1 means that no pixel was touched.
struct Ink {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1; // inclusive bounds of touched pixels
    uint64_t alpha_sum = 0;
    int max_alpha = 0;
    bool empty() const { return right < 0; }
};

// Scans x0 to x1 and y0 to y1, the ends excluded and clipped to the canvas, so the defaults cover
// all of it. The bounds returned are canvas coordinates, not offsets into the region, which lets
// callers subtract the tops of two regions.
Ink ink_of(const Canvas& canvas, uint32_t x0 = 0, uint32_t y0 = 0, uint32_t x1 = UINT32_MAX,
    uint32_t y1 = UINT32_MAX)
{
    Ink ink;
    for (uint32_t y = y0; y < std::min(y1, canvas.height()); ++y)
        for (uint32_t x = x0; x < std::min(x1, canvas.width()); ++x) {
            Canvas::Rgba const p = canvas.pixel(x, y);
            // Faint edge pixels count as ink too; only alpha 0 is blank.
            if (p.a == 0)
                continue;
            ink.left = std::min(ink.left, int(x));
            ink.right = std::max(ink.right, int(x));
            ink.top = std::min(ink.top, int(y));
            ink.bottom = std::max(ink.bottom, int(y));
            ink.alpha_sum += p.a;
            ink.max_alpha = std::max(ink.max_alpha, int(p.a));
        }
    return ink;
}

// The sizes are compared first, so memcmp does not run on canvases of different dimensions. It
// compares whole strides, including any bytes past the last pixel of a row.
bool same_pixels(const Canvas& a, const Canvas& b)
{
    return a.width() == b.width() && a.height() == b.height()
        && std::memcmp(a.data(), b.data(), a.stride() * a.height()) == 0;
}

// Without a colour the span is drawn in opaque white, as the first test checks.
TextSpan span(std::string_view text, std::optional<TextColor> color = std::nullopt,
    std::string_view family = "DejaVu Sans Mono")
{
    TextSpan s;
    s.text = text;
    s.attributes.family = family;
    s.attributes.color = color;
    return s;
}

// Code metrics: 15 units font, 20 units lines, 3 pixels per unit.
FontRenderer code_renderer(FontCache cache = FontCache::Shared, const std::string& folder = "")
{
    // At scale 3 this is a 45 pixel font on 60 pixel lines, the figures behind the pixel rows in
    // the tests below.
    return FontRenderer(15, 20, 3, folder, cache);
}

// Owns its folder: the destructor deletes it with everything inside, so a copy of this object
// would delete the folder under the first one.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/text_test_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

// DejaVu Serif under a family name no installed font has, so that only a fonts folder provides it.
void write_renamed_serif(const fs::path& to)
{
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary);
    // ASSERT_TRUE needs a function returning void and leaves only this helper when it fails; the
    // calling test runs on.
    ASSERT_TRUE(in) << "fonts-dejavu-core is needed";
    std::string font((std::istreambuf_iterator<char>(in)), {});
    // Both names are 12 characters long, so the replacement moves no byte and the table offsets
    // inside the font file stay right. The search resumes after the inserted text.
    auto replace_all = [&](const std::string& from, const std::string& with) {
        for (size_t at = font.find(from); at != std::string::npos; at = font.find(from, at + with.size()))
            font.replace(at, from.size(), with);
    };
    // Font name tables also hold names as big-endian UTF-16, where each ASCII character is a zero
    // byte followed by its code, so the name has to be replaced in that form as well.
    auto utf16 = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii)
            out += std::string(1, '\0') + c;
        return out;
    };
    replace_all("DejaVu Serif", "Zqxjkv Serif");
    replace_all(utf16("DejaVu Serif"), utf16("Zqxjkv Serif"));
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the caller draws with it.
    std::ofstream(to, std::ios::binary) << font;
}

} // namespace

TEST(TextColour, WhiteByDefaultAndSpanAlphaIgnored)
{
    struct Case {
        const char* name;
        std::optional<TextColor> color;
        uint8_t r, g, b; // straight colour of the ink
    };
    const Case cases[] = {
        { "no colour: opaque white", std::nullopt, 255, 255, 255 },
        { "alpha 128 is not applied", TextColor { 255, 0, 0, 128 }, 255, 0, 0 },
        { "opaque colour", TextColor { 0, 128, 255, 255 }, 0, 128, 255 },
    };
    for (const Case& c : cases) {
        Canvas canvas = make(400, 100);
        code_renderer().draw_text(canvas, { span("HMW#", c.color) }, 0, 0, 130, 30);
        Ink const ink = ink_of(canvas);
        ASSERT_FALSE(ink.empty()) << c.name;
        EXPECT_EQ(ink.max_alpha, 255) << c.name; // full coverage gives full alpha
        for (uint32_t y = 0; y < 100; ++y)
            for (uint32_t x = 0; x < 400; ++x) {
                Canvas::Rgba const p = canvas.pixel(x, y);
                // Fully covered pixels must have the exact colour; the partly covered ones are
                // held to the premultiplied ratio below.
                if (p.a == 255) {
                    ASSERT_EQ(p, (Canvas::Rgba { c.r, c.g, c.b, 255 })) << c.name << " at " << x << "," << y;
                }
                // Premultiplied: coverage scales every channel alike.
                ASSERT_NEAR(p.r, c.r * p.a / 255.0, 1.01) << c.name;
                // The tolerance leaves one step of rounding either way: with c.b at 255 and an
                // alpha of 100, blue may be 99 to 101.
                ASSERT_NEAR(p.b, c.b * p.a / 255.0, 1.01) << c.name;
            }
    }
}

TEST(TextBox, PositionScaleWrapAndLinesBelowTheBox)
{
    // A box at (10, 20) units with scale 3 starts at pixel (30, 60); 100 x 40 units is 300 x 120 pixels.
    Canvas canvas = make(600, 400);
    // Each word is 10 characters of 27 pixels, 270 in all, so a 300 pixel row has no room for a
    // second word. The six words make six rows, of which the box holds two.
    code_renderer().draw_text(canvas,
        { span("abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij") }, 10, 20, 100, 40);
    Ink const ink = ink_of(canvas);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.left, 30);
    EXPECT_LE(ink.left, 36); // the left side bearing of "a"
    EXPECT_GE(ink.top, 60);
    EXPECT_LE(ink.top, 60 + 30);
    EXPECT_LT(ink.right, 30 + 300); // wrapped at the box width
    // Two 60 pixel lines fit in the 120 pixel box; the third line's top is at its bottom: not drawn.
    EXPECT_FALSE(ink_of(canvas, 0, 60, 600, 120).empty());
    EXPECT_FALSE(ink_of(canvas, 0, 120, 600, 180).empty());
    // Looking starts three rows below the box's end at 180, so a slight overhang of the second
    // line is tolerated while a drawn third line would still be seen.
    EXPECT_TRUE(ink_of(canvas, 0, 183, 600, 400).empty());

    // Line feeds start lines one line height apart.
    Canvas lines = make(300, 300);
    // One line feed lies inside a span and the other opens the next span; both must start a line
    // in the same way.
    code_renderer().draw_text(
        lines, { span("x\nx", TextColor { 255, 255, 255, 255 }), span("\nx") }, 0, 0, 100, 100);
    Ink const first = ink_of(lines, 0, 0, 300, 60), second = ink_of(lines, 0, 60, 300, 120),
              third = ink_of(lines, 0, 120, 300, 180);
    ASSERT_FALSE(first.empty() || second.empty() || third.empty());
    // The three lines hold the same glyph, so their tops differ by exactly the line height, 20
    // units times 3.
    EXPECT_EQ(second.top - first.top, 60);
    EXPECT_EQ(third.top - second.top, 60);
}

TEST(TextBox, EmptySpanListDrawsNothing)
{
    Canvas canvas = make(200, 100);
    code_renderer().draw_text(canvas, {}, 0, 0, 60, 30);
    // Line feeds and spaces take up room in the layout but leave no ink.
    code_renderer().draw_text(canvas, { span(""), span("\n \n") }, 0, 0, 60, 30);
    EXPECT_TRUE(ink_of(canvas).empty());
}

TEST(TextLine, CentreAlignmentCentresAcrossTheWidth)
{
    Canvas canvas = make(900, 200);
    FontRenderer watermark(20, 20, 3, "");
    TextAttributes attributes;
    attributes.family = "DejaVu Sans";
    // The checks below read the width 900 as pixels, with its middle at 450, but y as units: 10 at
    // scale 3 is row 30.
    watermark.draw_line("Hello, watermark", attributes, TextAlign::Center, canvas, 0, 10, 900, 200);
    Ink const ink = ink_of(canvas);
    ASSERT_FALSE(ink.empty());
    // Ink bounds leave out the blank margins of the first and last glyph, hence the few pixels of
    // tolerance.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 450, 3);
    EXPECT_GE(ink.top, 30);

    // The same call with only the alignment changed shows that the centring comes from TextAlign
    // and not from the position.
    Canvas left = make(900, 200);
    watermark.draw_line("Hello, watermark", attributes, TextAlign::Left, left, 0, 10, 900, 200);
    EXPECT_LT(ink_of(left).left, 10);
}

TEST(TextColour, EmojiKeepTheirOwnColours)
{
    Canvas canvas = make(300, 100);
    code_renderer().draw_text(
        canvas, { span("\xF0\x9F\x98\x80", TextColor { 0, 0, 255, 255 }) }, 0, 0, 100, 30);
    int warm = 0; // yellow or orange pixels: the emoji's face, not the span's blue
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            Canvas::Rgba const p = canvas.pixel(x, y);
            // Channels are premultiplied, so the high alpha keeps them near the straight colour.
            // The low limit on blue rules out both the span's colour and white.
            if (p.a > 200 && p.r > 180 && p.g > 120 && p.b < 100)
                ++warm;
        }
    EXPECT_GT(warm, 100);
}

TEST(TextAttributes, WeightStyleAndFamilyChangeTheGlyphs)
{
    // Everything but the attributes is fixed, so any difference between two pictures comes from
    // them.
    auto draw = [](TextAttributes a) {
        Canvas canvas = make(400, 100);
        TextSpan s { "Hamburgefonts", a };
        code_renderer().draw_text(canvas, { s }, 0, 0, 130, 30);
        return canvas;
    };
    TextAttributes regular;
    regular.family = "DejaVu Sans";
    TextAttributes bold = regular;
    bold.weight = 700;
    TextAttributes italic = regular;
    italic.style = FontStyle::Italic;
    TextAttributes generic; // empty family: sans-serif
    Canvas const r = draw(regular), b = draw(bold), i = draw(italic), g = draw(generic);
    // Bold must lay down over a tenth more ink: a regular sum of 1000 asks for more than 1100.
    EXPECT_GT(ink_of(b).alpha_sum, ink_of(r).alpha_sum * 11 / 10);
    EXPECT_FALSE(same_pixels(r, i));
    EXPECT_TRUE(same_pixels(r, g)); // fontconfig's sans-serif here is DejaVu Sans
}

TEST(TextBands, TextAcrossABandEdgeMatchesOneSurface)
{
    auto draw = [](Canvas& canvas) {
        code_renderer().draw_text(canvas,
            { span("fn main() {\n", TextColor { 255, 200, 0, 255 }),
                span("    gjpqy(\xF0\x9F\x98\x80);\n}") },
            3.3f, 4.1f, 200, 80);
        FontRenderer(20, 20, 3, "").draw_line("centred", {}, TextAlign::Center, canvas, 0, 45, 650, 60);
    };
    Canvas single = make(650, 260);
    draw(single);
    for (uint32_t band_rows : { 1u, 31u, 64u, 97u }) {
        // Drawn a band at a time (the lines laid out as the bands reach them), and a second time
        // over, which starts the drawing again from the top.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<uint8_t> pixels(single.stride() * single.height());
            for (uint32_t y = 0; y < single.height(); y += band_rows)
                single.render_rows(y, band_rows, pixels.data() + single.stride() * y, single.stride());
            EXPECT_EQ(std::memcmp(pixels.data(), single.data(), pixels.size()), 0)
                << band_rows << " " << pass;
        }
    }
    EXPECT_FALSE(ink_of(single).empty());
}

TEST(TextBands, BandsDrawnOnSeveralThreadsGiveTheOneThreadsFile)
{
    // Text of every kind (colours, a fallback script on a shifted baseline, emoji, a box for a
    // control character) over a background, a window and its shadow, in bands of 16 rows: the
    // helpers draw many bands at once.
    Canvas canvas = make(700, 900);
    canvas.fill_with_linear_gradient(
        { { 0.1f, { 0.2f, 0.1f, 0.4f, 0.8f } }, { 0.9f, { 1.0f, 0.7f, 0.5f, 1 } } });
    canvas::Shadow({ { 40, 60, 600, 780, 30 }, { 40, 40, 600, 780, 30 }, 50, { 0, 0, 0, 0.5f } })
        .draw_rows(canvas, 0, canvas.height());
    canvas::Path window;
    window.move_to(40, 40);
    window.line_to(640, 40);
    window.line_to(640, 820);
    window.line_to(40, 820);
    window.close();
    canvas.fill_path(window, { 0.16f, 0.17f, 0.2f, 0.93f }, 1.0);
    std::vector<TextSpan> spans;
    for (int i = 0; i < 12; ++i) {
        spans.push_back(span("def f(x):  # \xE6\xBC\xA2\xE5\xAD\x97 gjpq ", TextColor { 255, 120, 40, 255 }));
        spans.push_back(span(i % 3 == 0 ? "\xF0\x9F\x98\x80 \x01 x\n" : "return x + 1\n"));
    }
    code_renderer().draw_text(canvas, spans, 20, 20, 190, 270);
    FontRenderer(20, 20, 3, "").draw_line("path/to/file.py", {}, TextAlign::Center, canvas, 0, 10, 700, 60);

    // zlib, reset for every band, gives the same bytes for the same rows whichever slot a band
    // went through (igzip's bytes depend on what the slot compressed before), so equal files mean
    // equal pixels here.
    canvas::PngOptions options { .compressor = canvas::PngCompressor::Zlib, .band_rows = 16 };
    options.threads = 1;
    auto one = canvas::encode_png(canvas, options);
    options.threads = 6;
    auto many = canvas::encode_png(canvas, options);
    ASSERT_TRUE(one && many);
    EXPECT_TRUE(*one == *many);
    EXPECT_FALSE(ink_of(canvas).empty());
}

TEST(TextMeasure, WidestUnwrappedLineInLayoutUnits)
{
    FontRenderer renderer = code_renderer();
    // DejaVu Sans Mono at 45 pixels advances 27 whole pixels a character: 9 units.
    EXPECT_FLOAT_EQ(renderer.measure_width({ span("0123456789") }), 90);
    // The middle line runs across the spans: 16 characters and then 2 more are 18, at 9 units each
    // 162.
    EXPECT_FLOAT_EQ(renderer.measure_width({ span("abc\n0123456789012345"), span("67\nxy") }), 162);
    EXPECT_FLOAT_EQ(renderer.measure_width({}), 0);
}

TEST(TextMeasure, RowsInABoxAsDrawTextLaysThemOut)
{
    // A box of 100 units is 300 pixels: eleven 27-pixel characters fit, the twelfth wraps.
    struct Case {
        const char* name;
        std::vector<std::string> texts; // one span each
        // One entry for each line between line feeds: its width in units, which becomes the full
        // box width once it wraps, and its number of rows.
        std::vector<FontRenderer::LineMeasure> lines;
    };
    const std::string digits = "0123456789";
    for (const Case& c : {
             Case { "FitsItsOwnWidth", { digits }, { { 90, 1 } } },
             Case { "ElevenFitExactly", { digits + "x" }, { { 99, 1 } } },
             Case { "TwelfthWrapsAndFillsTheBox", { digits + "xy" }, { { 100, 2 } } },
             Case { "InsideAWordRowByRow", { std::string(23, 'w') }, { { 100, 3 } } },
             Case { "AtWordsWhereThereAreSome", { "aaaa bbbb cccc dddd" }, { { 100, 2 } } },
             Case { "EmptyTextIsOneLine", { "" }, { { 0, 1 } } },
             Case { "LinesAcrossSpans", { "abc\n" + std::string(30, 'w'), "67\nxy\n" },
                 { { 27, 1 }, { 100, 3 }, { 18, 1 }, { 0, 1 } } },
         }) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans;
        for (const std::string& text : c.texts)
            spans.push_back(span(text));
        // In the last case the 30 w's and the "67" of the next span form one line of 32
        // characters, giving rows of 11, 11 and 10. The closing line feed leaves an empty line
        // that still counts as one row.
        EXPECT_EQ(code_renderer().measure_lines(spans, 100), c.lines);
    }
    // No box: nothing wraps, the widths are measure_width's.
    EXPECT_EQ(code_renderer().measure_lines({ span(std::string(23, 'w')) }, 0),
        (std::vector<FontRenderer::LineMeasure> { { 207, 1 } }));
}

TEST(TextMeasure, RowsOfAHundredThousandCharacterLine)
{
    // 2.7 million pixels unwrapped, past what Pango's 32-bit widths hold; 1,111 characters a row in
    // a box of 10,000 units, so 90 full rows and 10 characters more.
    // The same in two-byte characters, with no ASCII character to cut the line before.
    std::string accents;
    // The text has 100,000 characters in 200,000 bytes; counting bytes would give 181 rows instead
    // of 91.
    for (int i = 0; i < 100000; ++i)
        accents += "\xC3\xA9";
    for (const std::string& text : { std::string(100000, 'x'), accents }) {
        // Pango counts 1024 units to the pixel, so 2.7 million pixels come to about 2.76 billion,
        // above the 32-bit signed limit of 2,147,483,647.
        auto lines = code_renderer().measure_lines({ span(text) }, 10000);
        EXPECT_EQ(lines, (std::vector<FontRenderer::LineMeasure> { { 10000, 91 } })) << text.size();
    }
}

TEST(TextMeasure, CountedRowsAreTheRowsDrawn)
{
    // 23 characters in a box 100 units wide: three rows, each inked, and nothing below them.
    const std::string text(23, 'w');
    ASSERT_EQ(code_renderer().measure_lines({ span(text) }, 100)[0].rows, 3u);
    // The canvas is 30 pixels wider than the box, so ink past the right edge would show. It is
    // four rows high, as is the box, so the fourth row is empty for want of text and not of room.
    Canvas canvas = make(330, 240);
    code_renderer().draw_text(canvas, { span(text) }, 0, 0, 100, 80);
    for (uint32_t row = 0; row < 4; ++row)
        EXPECT_EQ(ink_of(canvas, 0, row * 60, 330, row * 60 + 60).empty(), row == 3) << row;
    EXPECT_LE(ink_of(canvas).right, 300);
}

TEST(FontFolder, FindsFontFilesByExtensionAtAnyDepth)
{
    TempDir dir;
    fs::create_directories(dir.path / "a" / "b");
    for (const char* name : { "x.ttf", "a/y.OTF", "a/b/z.ttc", "a/b/w.otc", "mixed.Ttf", "notes.txt", "ttf" })
        std::ofstream(dir.path / name) << "font?";
    fs::create_directory(dir.path / "folder.ttf"); // a folder, not a file
    // A link to a font file counts; a linked folder is not entered (no loops); a broken link is skipped.
    fs::create_symlink(dir.path / "x.ttf", dir.path / "a" / "link.ttf");
    fs::create_directory_symlink(dir.path / "a", dir.path / "linked");
    fs::create_symlink(dir.path / "nothing.ttf", dir.path / "broken.ttf");
    std::vector<std::string> const files = canvas::FontSystem::font_files(dir.path.string());
    std::vector<std::string> const expected = { (dir.path / "a/b/w.otc").string(),
        (dir.path / "a/b/z.ttc").string(), (dir.path / "a/link.ttf").string(),
        (dir.path / "a/y.OTF").string(), (dir.path / "x.ttf").string() };
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(canvas::FontSystem::font_files((dir.path / "missing").string()).empty());
    EXPECT_TRUE(canvas::FontSystem::font_files("").empty());
}

TEST(FontFolder, FolderFontsAreUsedAndAChangedFolderIsReadAgain)
{
    TempDir dir;
    std::ofstream(dir.path / "broken.ttf") << "not a font"; // skipped without harm
    auto draw = [&](FontCache cache, std::string_view family) {
        Canvas canvas = make(500, 100);
        code_renderer(cache, dir.path.string())
            .draw_text(canvas, { span("Hamburg", std::nullopt, family) }, 0, 0, 160, 30);
        return canvas;
    };
    Canvas const serif = draw(FontCache::Fresh, "DejaVu Serif");
    // This draw must come before the font is added: it makes the shared cache read the folder
    // without it, so that the later shared draw shows the folder being read again.
    Canvas const before = draw(FontCache::Shared, "Zqxjkv Serif"); // unknown yet: a fallback font
    EXPECT_FALSE(same_pixels(before, serif));

    fs::create_directory(dir.path / "deeper");
    // The renamed font has the glyphs of DejaVu Serif, so text drawn with it must equal the
    // picture made with the installed font. It lies in a new subfolder, so the change has to be
    // noticed below the top level.
    write_renamed_serif(dir.path / "deeper" / "renamed.TTF");
    Canvas const shared = draw(FontCache::Shared, "Zqxjkv Serif");
    Canvas const fresh = draw(FontCache::Fresh, "Zqxjkv Serif");
    EXPECT_TRUE(same_pixels(shared, serif)); // the cache saw the new file
    EXPECT_TRUE(same_pixels(shared, fresh)); // cached and uncached font systems draw alike
    // Drawing once more shows that the shared font system still finds the font after a fresh one
    // was used in between.
    EXPECT_TRUE(same_pixels(draw(FontCache::Shared, "Zqxjkv Serif"), fresh));
}

TEST(TextCodeFont, SpacesBesideWideCharactersKeepTheCodeFontsAdvance)
{
    FontRenderer renderer = code_renderer();
    float const space = renderer.measure_width({ span("a b") }) - renderer.measure_width({ span("ab") });
    ASSERT_FLOAT_EQ(space, 9); // DejaVu Sans Mono: 27 pixels at 45
    // CJK and emoji come from fallback fonts; the spaces between them are the code font's, so the
    // columns after them stay on the grid.
    for (std::string_view wide : { "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xED\x95\x9C" }) {
        std::string const joined = std::string(wide) + std::string(wide);
        std::string const spaced = std::string(wide) + " " + std::string(wide);
        std::string const two = std::string(wide) + "  " + std::string(wide) + " x";
        std::string const two_joined = std::string(wide) + std::string(wide) + "x";
        EXPECT_FLOAT_EQ(
            renderer.measure_width({ span(spaced) }) - renderer.measure_width({ span(joined) }), space)
            << wide;
        EXPECT_FLOAT_EQ(
            renderer.measure_width({ span(two) }) - renderer.measure_width({ span(two_joined) }), 3 * space)
            << wide;
        std::string const no_break = std::string(wide) + "\xC2\xA0" + std::string(wide);
        EXPECT_FLOAT_EQ(
            renderer.measure_width({ span(no_break) }) - renderer.measure_width({ span(joined) }), space)
            << wide << " and a no-break space";
    }
}

TEST(TextCodeFont, AMissingCodeFamilyFallsBackToMonospaceOthersToTheEnginesChoice)
{
    FontRenderer renderer = code_renderer();
    auto width_of = [&](std::string_view text, std::string_view family, FamilyFallback fallback) {
        TextSpan s = span(text, std::nullopt, family);
        s.attributes.fallback = fallback;
        return renderer.measure_width({ s });
    };
    // In a monospaced font "iiii" and "MMMM" are equally wide; in the proportional fallback not.
    for (std::string_view family :
        { "No Such Family 7", "DejaVu Sans Mono", "monospace", "nosuch, DejaVu Sans Mono" })
        EXPECT_FLOAT_EQ(width_of("iiii", family, FamilyFallback::Monospace),
            width_of("MMMM", family, FamilyFallback::Monospace))
            << family;
    EXPECT_LT(width_of("iiii", "No Such Family 7", FamilyFallback::Engine),
        width_of("MMMM", "No Such Family 7", FamilyFallback::Engine));
    // An installed proportional family stays as asked, in any letter case.
    EXPECT_LT(width_of("iiii", "dejavu sans", FamilyFallback::Monospace),
        width_of("MMMM", "dejavu sans", FamilyFallback::Monospace));
}

TEST(FontFolder, APictureReadsTheFolderOnceAndANewPictureReadsItAgain)
{
    TempDir dir;
    for (FontCache cache : { FontCache::Fresh, FontCache::Shared }) {
        fs::remove_all(dir.path / "deeper");
        PictureFonts picture(dir.path.string(), cache);
        std::shared_ptr<canvas::FontSystem> const first = picture.get();
        {
            std::lock_guard lock(first->mutex());
            EXPECT_FALSE(first->has_family("Zqxjkv Serif"));
        }
        fs::create_directory(dir.path / "deeper");
        write_renamed_serif(dir.path / "deeper" / "renamed.ttf");
        // Every text of the picture keeps the font system it started with.
        EXPECT_EQ(picture.get(), first);
        std::shared_ptr<canvas::FontSystem> const next = PictureFonts(dir.path.string(), cache).get();
        EXPECT_NE(next, first);
        std::lock_guard lock(next->mutex());
        EXPECT_TRUE(next->has_family("Zqxjkv Serif"));
    }
}

namespace {

// Starts the helper as PictureFonts would, on any CPU count, so that the helper's path runs here.
bool start_plainly(pthread_t& thread, void* (*run)(void*), void* argument)
{
    return pthread_create(&thread, nullptr, run, argument) == 0;
}

bool fail_to_start(pthread_t&, void* (*)(void*), void*) { return false; }

} // namespace

TEST(FontFolder, FontsMadeAheadAreTheFolderAsGetWouldMakeIt)
{
    struct Case {
        const char* name;
        PictureFonts::StartThread start;
        bool call_get;
        bool made_by_helper;
    };
    const Case cases[] = {
        { "HelperStarted", &start_plainly, true, true },
        { "NoThreadToBeHad", &fail_to_start, true, false },
        // The helper is waited for even when nothing asks for its font system.
        { "HelperNeverAskedFor", &start_plainly, false, true },
        { "NoThreadNothingAsked", &fail_to_start, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir; // new to the process: its font system is not cached yet
        write_renamed_serif(dir.path / "renamed.ttf");
        std::shared_ptr<canvas::FontSystem> made;
        {
            PictureFonts picture(dir.path.string());
            picture.make_ahead({ { "DejaVu Sans Mono", FamilyFallback::Monospace, 45.0f },
                                   { "Zqxjkv Serif", FamilyFallback::Engine, 60.0f } },
                c.start);
            if (c.call_get) {
                made = picture.get();
                ASSERT_NE(made, nullptr);
                EXPECT_EQ(picture.get(), made); // every text of the picture gets the same one
            }
        }
        EXPECT_EQ(canvas::FontSystem::is_cached(dir.path.string()), c.made_by_helper || c.call_get);
        // One font system per folder, whoever made it.
        std::shared_ptr<canvas::FontSystem> const cached = canvas::FontSystem::get(dir.path.string());
        if (made) {
            EXPECT_EQ(made, cached);
        }
        std::lock_guard lock(cached->mutex());
        EXPECT_TRUE(cached->has_family("Zqxjkv Serif"));
    }
}
