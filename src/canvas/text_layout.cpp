/*
 * Lays out a paragraph of styled text with Pango and paints its lines through Cairo. Attributes
 * are gathered over byte ranges of the text and handed to the layout together with the text in
 * set_text; lines() then lists the laid out lines, and draw_line and glyph_line take an index into
 * that list. draw_line leaves the painting to Pango, while glyph_line copies a line into a form
 * that holds its own fonts and positions, or returns nothing when the line needs more than glyphs
 * in plain colours. Such a copy paints ready-made glyph images straight into the pixels where the
 * target allows it, and falls back to Cairo run by run elsewhere.
 */
#include "canvas/text_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <glib.h>
#include <pango/pangocairo.h>

namespace generator::canvas {

namespace {

    struct LayoutIterDeleter {
        void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
    };
    using LayoutIter = std::unique_ptr<PangoLayoutIter, LayoutIterDeleter>;

    struct GFreeDeleter {
        void operator()(gchar* text) const { g_free(text); }
    };

    // Layout units are 1/1024 pixel and the fraction is cut off, not rounded: 100.3 pixels is
    // 102707.2 units and becomes 102707. Widths too large for an int are held at INT_MAX, since
    // converting them would be undefined.
    int pango_units(double pixels)
    {
        double const units = pixels * PANGO_SCALE;
        return units >= INT_MAX ? INT_MAX : int(units);
    }

    // An end past the range of guint becomes G_MAXUINT, which Pango reads as the end of the text,
    // so npos can be passed for an open range.
    guint end_index(size_t end) { return end >= G_MAXUINT ? G_MAXUINT : guint(end); }

    PangoStyle style_of(bool italic) { return italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL; }

    PangoAlignment alignment_of(TextLayout::Alignment alignment)
    {
        switch (alignment) {
        case TextLayout::Alignment::Center:
            return PANGO_ALIGN_CENTER;
        case TextLayout::Alignment::Right:
            return PANGO_ALIGN_RIGHT;
        case TextLayout::Alignment::Left:
            break;
        }
        return PANGO_ALIGN_LEFT;
    }

} // namespace

// The attribute list is built up here first; the layout gets it in set_text, so attributes have to
// be added before that call.
struct TextLayout::Impl {
    GObjectPtr<PangoLayout> layout;
    PangoAttrListPtr attributes;
    std::vector<PangoLayoutLine*> lines; // owned by the layout, as lines() last listed them

    // Indices count bytes of the UTF-8 text, not characters. The list takes ownership of the
    // attribute, and places it after those with the same start, so of two that set the same
    // property from the same place the later one wins.
    void insert(PangoAttribute* attribute, size_t begin, size_t end)
    {
        attribute->start_index = guint(begin);
        attribute->end_index = end_index(end);
        pango_attr_list_insert(attributes.get(), attribute);
    }
};

void TextLayout::append_valid_utf8(std::string& out, std::string_view piece)
{
    if (g_utf8_validate(piece.data(), gssize(piece.size()), nullptr)) {
        out.append(piece);
        return;
    }
    // Bytes that are not valid UTF-8 become U+FFFD, three bytes each, so the piece can grow: a,
    // 0xFF, b goes in as three bytes and comes out as five. Attribute ranges must therefore be
    // measured on the output string. NUL bytes count as invalid too, which is why the result can
    // be appended as a C string.
    std::unique_ptr<gchar, GFreeDeleter> valid(g_utf8_make_valid(piece.data(), gssize(piece.size())));
    out.append(valid.get());
}

// The width the layout really wraps at once the fraction of a unit is dropped: 100.3 pixels gives
// 102707 / 1024, a little under 100.2998.
double TextLayout::wrap_width_as_kept(double pixels) { return double(pango_units(pixels)) / PANGO_SCALE; }

TextLayout::TextLayout(FontSystem& fonts, const Font& base)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->layout.reset(pango_layout_new(fonts.context()));
    PangoFontDescriptionPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), base.family.c_str());
    pango_font_description_set_weight(description.get(), PangoWeight(base.weight));
    pango_font_description_set_style(description.get(), style_of(base.italic));
    pango_font_description_set_stretch(description.get(), PANGO_STRETCH_NORMAL);
    // An absolute size is in device units, so the font map's resolution does not scale it as it
    // would a size in points.
    pango_font_description_set_absolute_size(description.get(), base.size * PANGO_SCALE);
    pango_layout_set_font_description(m_impl->layout.get(), description.get());
    m_impl->attributes.reset(pango_attr_list_new());
}

// Defaulted here, where Impl is a complete type, because destroying the owned Impl needs its
// definition.
TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

void TextLayout::add_line_height(double pixels, size_t begin, size_t end)
{
    m_impl->insert(pango_attr_line_height_new_absolute(pango_units(pixels)), begin, end);
}

// Without this attribute Pango may add a hyphen where it breaks a line inside a word.
void TextLayout::add_no_hyphens(size_t begin, size_t end)
{
    m_impl->insert(pango_attr_insert_hyphens_new(FALSE), begin, end);
}

void TextLayout::add_item_break(size_t begin, size_t end)
{
    // Fallback is on by default: the attribute changes nothing but ends the item before it.
    m_impl->insert(pango_attr_fallback_new(TRUE), begin, end);
}

void TextLayout::add_family(const std::string& family, size_t begin, size_t end)
{
    m_impl->insert(pango_attr_family_new(family.c_str()), begin, end);
}

void TextLayout::add_weight(uint16_t weight, size_t begin, size_t end)
{
    m_impl->insert(pango_attr_weight_new(PangoWeight(weight)), begin, end);
}

void TextLayout::add_italic(bool italic, size_t begin, size_t end)
{
    m_impl->insert(pango_attr_style_new(style_of(italic)), begin, end);
}

void TextLayout::add_color(uint8_t red, uint8_t green, uint8_t blue, size_t begin, size_t end)
{
    // Pango's channels have 16 bits; 257 maps 0..255 onto the full 0..65535, so 255 becomes 65535
    // and 128 becomes 32896. Dividing by 65535 in glyph_line gives back exactly 128 / 255.
    m_impl->insert(
        pango_attr_foreground_new(guint16(red * 257), guint16(green * 257), guint16(blue * 257)), begin, end);
}

void TextLayout::set_text(const std::string& text, const Options& options)
{
    PangoLayout* layout = m_impl->layout.get();
    pango_layout_set_attributes(layout, m_impl->attributes.get());
    pango_layout_set_single_paragraph_mode(layout, options.single_paragraph);
    // An infinite, NaN, zero or negative width leaves the layout's width as it was; a new layout
    // has none and breaks only at paragraph ends.
    if (std::isfinite(options.wrap_width) && options.wrap_width > 0)
        set_wrap_width(options.wrap_width);
    pango_layout_set_alignment(layout, alignment_of(options.alignment));
    pango_layout_set_justify(layout, options.justify);
    pango_layout_set_text(layout, text.data(), int(text.size()));
}

void TextLayout::set_wrap_width(double pixels)
{
    pango_layout_set_width(m_impl->layout.get(), pango_units(pixels));
    // Breaks between words where possible, and inside a word only when it does not fit on a line
    // by itself.
    pango_layout_set_wrap(m_impl->layout.get(), PANGO_WRAP_WORD_CHAR);
}

double TextLayout::logical_width() const
{
    PangoRectangle logical;
    pango_layout_get_extents(m_impl->layout.get(), nullptr, &logical);
    return double(logical.width) / PANGO_SCALE;
}

int TextLayout::logical_pixel_width() const
{
    PangoRectangle logical;
    pango_layout_get_extents(m_impl->layout.get(), nullptr, &logical);
    // As the first argument the rectangle is rounded outwards to whole pixels, so both edges
    // count: from 0.5 to 10.5 it becomes 0 to 11, a width of 11 where logical_width gives 10.
    pango_extents_to_pixels(&logical, nullptr);
    return logical.width;
}

size_t TextLayout::line_count() const { return size_t(pango_layout_get_line_count(m_impl->layout.get())); }

bool TextLayout::is_wrapped() const { return pango_layout_is_wrapped(m_impl->layout.get()); }

// Also refreshes the line pointers that draw_line and glyph_line index without a bounds check.
// Call it before either of them, and again after a change to the text, width or attributes, since
// the layout then drops its old lines.
std::vector<TextLayout::Line> TextLayout::lines()
{
    std::vector<Line> lines;
    m_impl->lines.clear();
    LayoutIter iter(pango_layout_get_iter(m_impl->layout.get()));
    // Even an empty text has one line, so the body may run before the first test.
    do {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(iter.get(), &y0, &y1);
        PangoRectangle ink, logical;
        pango_layout_iter_get_line_extents(iter.get(), &ink, &logical);
        size_t const index = m_impl->lines.size();
        m_impl->lines.push_back(pango_layout_iter_get_line_readonly(iter.get()));
        // The iterator reports positions from the top of the layout; subtracting y0 makes baseline
        // and ink top relative to the line's own top. A line of spaces has an empty ink box and is
        // marked as having no ink.
        lines.push_back({ index, ink.width > 0 && ink.height > 0, double(logical.x) / PANGO_SCALE,
            double(pango_layout_iter_get_baseline(iter.get()) - y0) / PANGO_SCALE,
            double(ink.y - y0) / PANGO_SCALE, double(ink.height) / PANGO_SCALE });
    } while (pango_layout_iter_next_line(iter.get()));
    return lines;
}

void TextLayout::draw_line(cairo_t* cr, size_t index, double x, double baseline) const
{
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, m_impl->lines[index]);
}

namespace {

    struct ScaledFontDeleter {
        void operator()(cairo_scaled_font_t* font) const { cairo_scaled_font_destroy(font); }
    };

    // Whether a run's attribute leaves its drawing to glyphs in one colour.
    bool drawn_as_glyphs(const PangoAttribute* attribute)
    {
        // Family, weight and style are already settled in the run's font. Kinds not listed, such
        // as underlines or backgrounds, are refused, so the line goes to draw_line instead of
        // losing its decoration.
        switch (attribute->klass->type) {
        case PANGO_ATTR_FOREGROUND:
        case PANGO_ATTR_LINE_HEIGHT:
        case PANGO_ATTR_ABSOLUTE_LINE_HEIGHT:
        case PANGO_ATTR_INSERT_HYPHENS:
        case PANGO_ATTR_FALLBACK:
        case PANGO_ATTR_SHOW: // (shown characters come as glyphs, or as boxes, which are left to draw_line)
            return true;
        default:
            return false;
        }
    }

} // namespace

// Glyph positions are kept in layout units, as the layout gives them: they become pixels only
// against the point the line starts at, which Cairo rounds to its own fixed point.
struct GlyphLine::Run {
    std::unique_ptr<cairo_scaled_font_t, ScaledFontDeleter> font;
    double red = 0, green = 0, blue = 0;
    uint32_t pixel = 0; // the colour as Cairo paints it
    int x = 0, y = 0; // from the line's start
    struct Glyph {
        unsigned long index;
        int x, y; // from the run's start, on the baseline
    };
    std::vector<Glyph> glyphs;
    // The glyphs' images, when every glyph has one: composited here, not by Cairo.
    std::vector<const GlyphMask*> masks;
};

// Defaulted here because Run is complete only from this point on.
GlyphLine::GlyphLine() = default;
GlyphLine::~GlyphLine() = default;
GlyphLine::GlyphLine(GlyphLine&&) noexcept = default;
GlyphLine& GlyphLine::operator=(GlyphLine&&) noexcept = default;

void GlyphLine::draw(cairo_t* cr) const
{
    // The start as the layout engine's renderer takes it: the current point, read back from Cairo.
    cairo_move_to(cr, m_x, m_baseline);
    double x0 = 0, y0 = 0;
    cairo_get_current_point(cr, &x0, &y0);
    cairo_surface_t* target = cairo_get_target(cr);
    // The images go straight into the pixels of an unclipped ARGB32 image surface, as a band is.
    double offset_x = 0, offset_y = 0;
    cairo_surface_get_device_offset(target, &offset_x, &offset_y);
    bool unclipped = false;
    // The clip comes in user coordinates and is turned into device ones to compare with the
    // surface's size. A clip that is not made of rectangles gives an error status, and one of
    // several rectangles is not examined; both count as clipped and leave the drawing to Cairo.
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr);
    if (clips->status == CAIRO_STATUS_SUCCESS && clips->num_rectangles == 1) {
        const cairo_rectangle_t& r = clips->rectangles[0];
        double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
        cairo_user_to_device(cr, &x0, &y0);
        cairo_user_to_device(cr, &x1, &y1);
        // The transform may flip an axis, so either corner can be the smaller one.
        unclipped = std::min(x0, x1) <= 0 && std::min(y0, y1) <= 0
            && std::max(x0, x1) >= cairo_image_surface_get_width(target)
            && std::max(y0, y1) >= cairo_image_surface_get_height(target);
    }
    cairo_rectangle_list_destroy(clips);
    bool const direct = cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE
        && cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32 && offset_x == 0 && offset_y == 0
        && unclipped;
    // Declared outside the loop so that the runs reuse the same storage.
    std::vector<cairo_glyph_t> glyphs;
    std::vector<PlacedMask> placed;
    std::vector<uint8_t> scratch;
    for (const Run& run : m_runs) {
        double const base_x = x0 + double(run.x) / PANGO_SCALE, base_y = y0 + double(run.y) / PANGO_SCALE;
        glyphs.clear();
        for (const Run::Glyph& g : run.glyphs)
            glyphs.push_back({ g.index, base_x + double(g.x) / PANGO_SCALE,
                g.y != 0 ? base_y + double(g.y) / PANGO_SCALE : base_y });
        if (direct && !run.masks.empty()) {
            // Each image lands where Cairo puts it: the origin in device pixels, rounded half up.
            placed.clear();
            // masks has one entry per glyph in the same order, so one index serves both.
            for (size_t i = 0; i < glyphs.size(); ++i) {
                double dx = glyphs[i].x, dy = glyphs[i].y;
                cairo_user_to_device(cr, &dx, &dy);
                // Written as a negation so that NaN is skipped as well; the bound keeps the
                // conversion to int in range.
                if (!(std::abs(dx) < 1e9 && std::abs(dy) < 1e9))
                    continue;
                // floor(v + 0.5) sends halves upwards on both sides of zero: 2.5 goes to 3 and
                // -2.5 to -2, where std::round would give -3.
                placed.push_back({ run.masks[i], int(std::floor(dx + 0.5)), int(std::floor(dy + 0.5)) });
            }
            // Cairo must finish pending drawing before its pixels are touched directly, and be
            // told afterwards that they changed. Doing both for each run keeps the order right
            // when an earlier run was painted by Cairo.
            cairo_surface_flush(target);
            composite_glyph_run(cairo_image_surface_get_data(target),
                size_t(cairo_image_surface_get_stride(target)), cairo_image_surface_get_width(target),
                cairo_image_surface_get_height(target), run.pixel, placed, scratch);
            cairo_surface_mark_dirty(target);
            continue;
        }
        cairo_set_source_rgb(cr, run.red, run.green, run.blue);
        cairo_set_scaled_font(cr, run.font.get());
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    }
}

// Returns nothing as soon as one run cannot be shown as plain glyphs, and the caller then has
// draw_line for the whole line. The index must come from the latest lines(), and masks must not be
// null.
std::optional<GlyphLine> TextLayout::glyph_line(size_t index, double x, double baseline, double red,
    double green, double blue, const std::shared_ptr<GlyphMasks>& masks) const
{
    GlyphLine line;
    line.m_x = x;
    line.m_baseline = baseline;
    // The runs keep plain pointers to masks, so the line shares ownership of the store they came
    // from.
    line.m_masks = masks;
    // Held to the end, as pixel_of and get are called for run after run.
    std::lock_guard lock(masks->mutex());
    int run_x = 0;
    for (GSList* node = m_impl->lines[index]->runs; node; node = node->next) {
        auto* item = static_cast<PangoGlyphItem*>(node->data);
        // Extra space at either end of an item has no place in the positions summed below.
        if (item->start_x_offset != 0 || item->end_x_offset != 0)
            return std::nullopt;
        PangoFont* font = item->item->analysis.font;
        if (!font || !PANGO_IS_CAIRO_FONT(font))
            return std::nullopt;
        cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
        if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS)
            return std::nullopt;
        GlyphLine::Run run;
        // Its own reference keeps the font alive after the layout has changed or gone.
        run.font.reset(cairo_scaled_font_reference(scaled));
        run.x = run_x;
        run.y = -item->y_offset; // a shift of the run's baseline, upwards
        run.red = red;
        run.green = green;
        run.blue = blue;
        for (GSList* a = item->item->analysis.extra_attrs; a; a = a->next) {
            auto* attribute = static_cast<PangoAttribute*>(a->data);
            if (!drawn_as_glyphs(attribute))
                return std::nullopt;
            // A foreground attribute replaces the colour passed in, for this run only.
            if (attribute->klass->type == PANGO_ATTR_FOREGROUND) {
                const PangoColor& c = reinterpret_cast<PangoAttrColor*>(attribute)->color;
                run.red = c.red / 65535.0;
                run.green = c.green / 65535.0;
                run.blue = c.blue / 65535.0;
            }
        }
        const PangoGlyphString* string = item->glyphs;
        run.glyphs.reserve(size_t(std::max(0, string->num_glyphs)));
        int glyph_x = 0;
        for (int i = 0; i < string->num_glyphs; ++i) {
            const PangoGlyphInfo& info = string->glyphs[i];
            // An empty glyph paints nothing but still advances: with widths 6144, 3072 (empty) and
            // 7168, the glyphs kept sit at 0 and 9216, and the next run starts 16384 units, or 16
            // pixels, further on.
            if (info.glyph != PANGO_GLYPH_EMPTY) {
                if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)
                    return std::nullopt; // drawn as a box with the character's code
                run.glyphs.push_back(
                    { info.glyph, glyph_x + info.geometry.x_offset, info.geometry.y_offset });
            }
            glyph_x += info.geometry.width;
        }
        run_x += glyph_x;
        run.pixel = masks->pixel_of(run.red, run.green, run.blue);
        for (const GlyphLine::Run::Glyph& g : run.glyphs) {
            const GlyphMask* mask = masks->get(run.font.get(), g.index);
            if (!mask) {
                // One glyph without an image sends the whole run to Cairo, so masks is either
                // empty or as long as glyphs, which draw relies on.
                run.masks.clear();
                break;
            }
            run.masks.push_back(mask);
        }
        line.m_runs.push_back(std::move(run));
    }
    return line;
}

} // namespace generator::canvas
