#pragma once

// One paragraph of text laid out in a font system: the base font, attributes on byte ranges, an
// optional wrap width, and what a band of rows needs to draw its lines. Lengths are in canvas
// pixels. Not thread-safe: whoever makes, measures or draws a layout holds its font system's mutex.

#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/font_system.h"
#include "canvas/glyph_masks.h"

namespace generator::canvas {

// A laid-out line as Cairo alone draws it: runs of glyphs, each in one font and colour, placed as
// the layout engine places them. Made from a layout under its font system's mutex; drawn without
// it, on any thread, several lines at once.
class GlyphLine {
public:
    GlyphLine();
    ~GlyphLine();
    GlyphLine(GlyphLine&&) noexcept;
    GlyphLine& operator=(GlyphLine&&) noexcept;

    // Draws the line: the pixels TextLayout::draw_line gives with the source colour the line was
    // made for.
    void draw(cairo_t* cr) const;

private:
    friend class TextLayout;
    struct Run;
    std::vector<Run> m_runs;
    double m_x = 0, m_baseline = 0;
    std::shared_ptr<const GlyphMasks> m_masks; // holds the runs' images
};

class TextLayout {
public:
    // Where a range of attributes ends when it runs to the end of the text.
    static constexpr size_t kTextEnd = SIZE_MAX;

    enum class Alignment { Left, Center, Right };
    struct Font {
        std::string family;
        uint16_t weight = 400;
        bool italic = false;
        float size = 0; // pixels, absolute
    };
    struct Options {
        double wrap_width = 0; // pixels; not positive or not finite: no wrapping
        Alignment alignment = Alignment::Left;
        bool justify = false;
        bool single_paragraph = false;
    };

    // Appends piece to out, with anything that is not valid UTF-8 turned into U+FFFD.
    static void append_valid_utf8(std::string& out, std::string_view piece);
    // The width a wrap width of `pixels` comes to inside the layout (it keeps 1/1024 pixel).
    static double wrap_width_as_kept(double pixels);

    TextLayout(FontSystem& fonts, const Font& base);
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;

    // Attributes of the byte range begin..end, kept in the order given until set_text.
    void add_line_height(double pixels, size_t begin, size_t end); // extra space split above and below
    void add_no_hyphens(size_t begin, size_t end);
    // Makes the range an item of its own without changing anything else about it.
    void add_item_break(size_t begin, size_t end);
    void add_family(const std::string& family, size_t begin, size_t end);
    void add_weight(uint16_t weight, size_t begin, size_t end);
    void add_italic(bool italic, size_t begin, size_t end);
    void add_color(uint8_t red, uint8_t green, uint8_t blue, size_t begin, size_t end);

    // Applies the attributes and options and lays out text (valid UTF-8).
    void set_text(const std::string& text, const Options& options);
    // Wraps the laid-out text at `pixels` (word, else character boundaries).
    void set_wrap_width(double pixels);

    double logical_width() const; // exact
    int logical_pixel_width() const; // rounded out to whole pixels
    size_t line_count() const;
    bool is_wrapped() const;

    // A laid-out line, relative to the top of its own row.
    struct Line {
        size_t index;
        bool has_ink;
        double x; // of its logical box, from the layout's left
        double baseline, ink_top, ink_height;
    };
    // Also keeps the lines for draw_line.
    std::vector<Line> lines();
    // Draws line `index` (from lines()) with its baseline starting at x, baseline on cr, in cr's
    // source colour where a range has no colour of its own.
    void draw_line(cairo_t* cr, size_t index, double x, double baseline) const;
    // The same line as glyphs alone, in red, green, blue (0..1) where a run has no colour of its
    // own, with the glyphs' images taken from (and added to) masks; nothing when it holds what only
    // draw_line draws (a box for a character no font has, a decoration, a shifted run).
    std::optional<GlyphLine> glyph_line(size_t index, double x, double baseline, double red, double green,
        double blue, const std::shared_ptr<GlyphMasks>& masks) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace generator::canvas
