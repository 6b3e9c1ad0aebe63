#include "text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <glib.h>
#include <pango/pangocairo.h>

#include "canvas/cairo_handles.h"
#include "canvas/font_system.h"

namespace generator {

using canvas::GObjectPtr;

namespace {

    // A source line: its text and the attributes of its byte ranges.
    struct Run {
        size_t begin, end;
        const TextAttributes* attributes;
    };
    struct SourceLine {
        std::string text;
        std::vector<Run> runs;
    };

    // Pango wants valid UTF-8; anything else becomes U+FFFD, as the layout engine would show it.
    void append_valid(std::string& out, std::string_view piece)
    {
        if (g_utf8_validate(piece.data(), gssize(piece.size()), nullptr)) {
            out.append(piece);
            return;
        }
        gchar* valid = g_utf8_make_valid(piece.data(), gssize(piece.size()));
        out.append(valid);
        g_free(valid);
    }

    std::vector<SourceLine> split_lines(const std::vector<TextSpan>& spans)
    {
        std::vector<SourceLine> lines(1);
        for (const TextSpan& span : spans) {
            std::string_view rest = span.text;
            for (;;) {
                size_t const feed = rest.find('\n');
                SourceLine& line = lines.back();
                size_t const begin = line.text.size();
                append_valid(line.text, rest.substr(0, feed));
                if (line.text.size() > begin)
                    line.runs.push_back({ begin, line.text.size(), &span.attributes });
                if (feed == std::string_view::npos)
                    break;
                rest.remove_prefix(feed + 1);
                lines.emplace_back();
            }
        }
        return lines;
    }

    void insert(PangoAttrList* list, PangoAttribute* attribute, size_t begin, size_t end)
    {
        attribute->start_index = guint(begin);
        attribute->end_index = guint(end);
        pango_attr_list_insert(list, attribute);
    }

    int pango_units(double pixels)
    {
        double const units = pixels * PANGO_SCALE;
        return units >= INT_MAX ? INT_MAX : int(units);
    }

    struct LayoutSettings {
        float font_size; // pixels
        float line_height; // pixels
        double width; // pixels; not positive or not finite: no wrapping
        PangoAlignment alignment = PANGO_ALIGN_LEFT;
        bool justify = false;
        bool single_paragraph = false;
    };

    // The family a run is laid out in; `fonts` is locked by the caller.
    std::string family_of(const TextAttributes& a, canvas::FontSystem& fonts)
    {
        if (a.family.empty())
            return "sans-serif";
        if (a.fallback == FamilyFallback::Monospace && !fonts.has_family(a.family))
            return "monospace";
        return std::string(a.family);
    }

    // Bytes of the longest item a long line is cut into: 8,192 glyphs of up to 256 pixels each stay
    // within Pango's item widths. Lines of up to twice this are left whole.
    constexpr size_t max_item_bytes = 8192;

    // Where to cut at or after i: before the next ASCII character, which never joins the one before
    // it into one cluster, when one comes within 256 bytes; else at the next character boundary.
    size_t cut_point(const std::string& text, size_t i)
    {
        for (size_t j = i; j < text.size() && j < i + 256; ++j)
            if (static_cast<unsigned char>(text[j]) < 0x80)
                return j;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        return std::min(i, text.size());
    }

    // Bytes of the space or no-break space at `at`, or 0: the blanks a code font has.
    size_t blank_length(const std::string& text, size_t at)
    {
        if (at < text.size() && text[at] == ' ')
            return 1;
        if (at + 1 < text.size() && text[at] == '\xC2' && text[at + 1] == '\xA0')
            return 2;
        return 0;
    }

    bool has_non_ascii(const std::string& text)
    {
        return std::any_of(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }

    GObjectPtr<PangoLayout> make_layout(
        canvas::FontSystem& fonts, const SourceLine& line, const LayoutSettings& settings)
    {
        PangoContext* context = fonts.context();
        // The layout's base font takes the first run's family, weight and style; runs get attributes
        // only where they differ from it (fewer attributes make Pango's itemising much cheaper).
        TextAttributes base;
        if (!line.runs.empty())
            base = *line.runs.front().attributes;
        std::string const base_family = family_of(base, fonts);

        GObjectPtr<PangoLayout> layout(pango_layout_new(context));
        canvas::PangoFontDescriptionPtr description(pango_font_description_new());
        pango_font_description_set_family(description.get(), base_family.c_str());
        pango_font_description_set_weight(description.get(), PangoWeight(base.weight));
        pango_font_description_set_style(
            description.get(), base.style == FontStyle::Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_font_description_set_stretch(description.get(), PANGO_STRETCH_NORMAL);
        pango_font_description_set_absolute_size(description.get(), settings.font_size * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), description.get());

        canvas::PangoAttrListPtr attributes(pango_attr_list_new());
        // Absolute line heights act in pixels here; Pango splits the extra space half above, half below.
        insert(attributes.get(), pango_attr_line_height_new_absolute(pango_units(settings.line_height)), 0,
            G_MAXUINT);
        // A word broken to fit the box is code, not prose: no hyphen that the text does not hold.
        insert(attributes.get(), pango_attr_insert_hyphens_new(FALSE), 0, G_MAXUINT);
        // Pango measures an item (a run of one font) in 32-bit counts of 1/1024 pixel, which a run of
        // some 80,000 glyphs overflows; the line then never wraps. A no-op attribute on every other
        // stretch of a very long line cuts it into items that stay far below that.
        if (line.text.size() > 2 * max_item_bytes)
            for (size_t begin = max_item_bytes; begin < line.text.size(); begin += 2 * max_item_bytes) {
                size_t end = std::min(line.text.size(), begin + max_item_bytes);
                insert(attributes.get(), pango_attr_fallback_new(TRUE), cut_point(line.text, begin),
                    cut_point(line.text, end));
            }
        // Pango gives a space the font of the character before it, so a space after CJK text or an
        // emoji would take the fallback font's narrower advance and shift the columns after it. A
        // run of blanks as an item of its own starts without a font and takes the code font's.
        if (has_non_ascii(line.text))
            for (size_t i = 0; i < line.text.size();) {
                size_t end = i;
                while (size_t n = blank_length(line.text, end))
                    end += n;
                if (end == i) {
                    ++i;
                    continue;
                }
                insert(attributes.get(), pango_attr_fallback_new(TRUE), i, end);
                i = end;
            }
        for (const Run& run : line.runs) {
            const TextAttributes& a = *run.attributes;
            if ((a.family != base.family || a.fallback != base.fallback)
                && family_of(a, fonts) != base_family)
                insert(
                    attributes.get(), pango_attr_family_new(family_of(a, fonts).c_str()), run.begin, run.end);
            if (a.weight != base.weight)
                insert(attributes.get(), pango_attr_weight_new(PangoWeight(a.weight)), run.begin, run.end);
            if (a.style != base.style)
                insert(attributes.get(),
                    pango_attr_style_new(
                        a.style == FontStyle::Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL),
                    run.begin, run.end);
        }
        // Colours, with neighbouring runs of one colour merged and blank runs (no ink to colour) joined
        // to the run before them: a highlighted line has a token per word and space.
        struct Colored {
            std::optional<TextColor> color;
            size_t begin, end;
        };
        std::vector<Colored> colored;
        for (const Run& run : line.runs) {
            bool const blank = std::all_of(line.text.begin() + ptrdiff_t(run.begin),
                line.text.begin() + ptrdiff_t(run.end), [](char c) { return c == ' ' || c == '\t'; });
            const std::optional<TextColor>& color = run.attributes->color;
            if (!colored.empty() && colored.back().end == run.begin
                && (blank || colored.back().color == color)) {
                colored.back().end = run.end;
                continue;
            }
            colored.push_back({ color, run.begin, run.end });
        }
        for (const Colored& c : colored) {
            if (c.color) // red, green and blue only: glyph coverage alone makes the alpha
                insert(attributes.get(),
                    pango_attr_foreground_new(guint16(c.color->red * 257), guint16(c.color->green * 257),
                        guint16(c.color->blue * 257)),
                    c.begin, c.end);
        }
        pango_layout_set_attributes(layout.get(), attributes.get());
        pango_layout_set_single_paragraph_mode(layout.get(), settings.single_paragraph);
        if (std::isfinite(settings.width) && settings.width > 0) {
            pango_layout_set_width(layout.get(), pango_units(settings.width));
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        }
        pango_layout_set_alignment(layout.get(), settings.alignment);
        pango_layout_set_justify(layout.get(), settings.justify);
        pango_layout_set_text(layout.get(), line.text.data(), int(line.text.size()));
        return layout;
    }

    // One laid-out line, placed on the canvas.
    struct PlacedLine {
        PangoLayoutLine* line; // owned by its layout
        double x, baseline; // canvas pixels
        double ink_top, ink_bottom;
    };

    // Places the layout lines of the layouts: layout line k overall has its top at top + k * line_height,
    // with Pango's baseline position inside its line. Stops at the first line whose top lies at or below
    // bottom.
    std::vector<PlacedLine> place(const std::vector<GObjectPtr<PangoLayout>>& layouts, double left,
        double top, double bottom, double line_height)
    {
        std::vector<PlacedLine> placed;
        size_t k = 0;
        for (const auto& layout : layouts) {
            PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
            do {
                double const line_top = top + double(k++) * line_height;
                if (line_top >= bottom) {
                    pango_layout_iter_free(iter);
                    return placed;
                }
                int y0 = 0, y1 = 0;
                pango_layout_iter_get_line_yrange(iter, &y0, &y1);
                PangoRectangle ink, logical;
                pango_layout_iter_get_line_extents(iter, &ink, &logical);
                if (ink.width <= 0 || ink.height <= 0)
                    continue; // blank: nothing to draw
                double const baseline
                    = line_top + double(pango_layout_iter_get_baseline(iter) - y0) / PANGO_SCALE;
                double const ink_top = line_top + double(ink.y - y0) / PANGO_SCALE;
                placed.push_back(
                    { pango_layout_iter_get_line_readonly(iter), left + double(logical.x) / PANGO_SCALE,
                        baseline, ink_top, ink_top + double(ink.height) / PANGO_SCALE });
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
        }
        return placed;
    }

    // Draws the lines through the bands of the canvas that meet them, in opaque white where a run has
    // no colour of its own.
    void draw(canvas::Canvas& canvas, const std::vector<PlacedLine>& lines, TextColor default_color)
    {
        if (lines.empty())
            return;
        double top = lines.front().ink_top, bottom = lines.front().ink_bottom;
        for (const PlacedLine& line : lines) {
            top = std::min(top, line.ink_top);
            bottom = std::max(bottom, line.ink_bottom);
        }
        // A pixel of slack: glyphs snap to whole pixels.
        canvas.for_each_band(top - 1, bottom + 1, [&](cairo_t* cr) {
            double band_left = 0, band_top = 0;
            cairo_device_to_user(cr, &band_left, &band_top);
            double const band_bottom = band_top + cairo_image_surface_get_height(cairo_get_target(cr));
            for (const PlacedLine& line : lines) {
                if (line.ink_bottom + 1 < band_top || line.ink_top - 1 > band_bottom)
                    continue;
                cairo_set_source_rgb(
                    cr, default_color.red / 255.0, default_color.green / 255.0, default_color.blue / 255.0);
                cairo_move_to(cr, line.x, line.baseline);
                pango_cairo_show_layout_line(cr, line.line);
            }
        });
    }

    constexpr TextColor opaque_white { 255, 255, 255, 255 };

} // namespace

struct FontRenderer::Impl {
    std::shared_ptr<canvas::FontSystem> fonts;
    float font_size; // canvas pixels
    float line_height; // canvas pixels
    float scale_factor;
};

FontRenderer::FontRenderer(
    float font_size, float line_height, float scale_factor, const std::string& fonts_folder)
    : FontRenderer(font_size, line_height, scale_factor, fonts_folder, canvas::FontCache::Shared)
{
}

FontRenderer::FontRenderer(float font_size, float line_height, float scale_factor,
    const std::string& fonts_folder, canvas::FontCache cache)
    : m_impl(new Impl { canvas::FontSystem::get(fonts_folder, cache), font_size * scale_factor,
        line_height * scale_factor, scale_factor })
{
}

FontRenderer::~FontRenderer() { delete m_impl; }

void FontRenderer::draw_text(
    canvas::Canvas& canvas, std::vector<TextSpan> spans, float x, float y, float width, float height)
{
    double const left = double(x * m_impl->scale_factor), top = double(y * m_impl->scale_factor);
    double const box_height = double(height * m_impl->scale_factor);
    if (spans.empty() || !std::isfinite(left) || !std::isfinite(top))
        return; // no pixel of a box that is not finite could be placed

    std::lock_guard lock(m_impl->fonts->mutex());
    LayoutSettings const settings { m_impl->font_size, m_impl->line_height,
        double(width * m_impl->scale_factor) };
    std::vector<GObjectPtr<PangoLayout>> layouts;
    // One layout per source line: Pango's cost grows faster than linearly with the lines of one layout.
    for (const SourceLine& line : split_lines(spans))
        layouts.push_back(make_layout(*m_impl->fonts, line, settings));
    draw(canvas, place(layouts, left, top, top + box_height, m_impl->line_height), opaque_white);
}

void FontRenderer::draw_line(std::string_view text, const TextAttributes& attributes, TextAlign align,
    canvas::Canvas& canvas, float x, float y, float width, float height)
{
    double const left = double(x * m_impl->scale_factor), top = double(y * m_impl->scale_factor);
    if (!std::isfinite(left) || !std::isfinite(top))
        return;
    LayoutSettings settings { m_impl->font_size, m_impl->line_height, double(width) };
    settings.single_paragraph = true;
    switch (align) {
    case TextAlign::Left:
        settings.alignment = PANGO_ALIGN_LEFT;
        break;
    case TextAlign::Right:
    case TextAlign::End:
        settings.alignment = PANGO_ALIGN_RIGHT;
        break;
    case TextAlign::Center:
        settings.alignment = PANGO_ALIGN_CENTER;
        break;
    case TextAlign::Justified:
        settings.alignment = PANGO_ALIGN_LEFT;
        settings.justify = true;
        break;
    }
    SourceLine line;
    append_valid(line.text, text);
    if (!line.text.empty())
        line.runs.push_back({ 0, line.text.size(), &attributes });

    std::lock_guard lock(m_impl->fonts->mutex());
    std::vector<GObjectPtr<PangoLayout>> layouts;
    layouts.push_back(make_layout(*m_impl->fonts, line, settings));
    draw(canvas, place(layouts, left, top, top + double(height), m_impl->line_height),
        attributes.color.value_or(opaque_white));
}

float FontRenderer::measure_width(const std::vector<TextSpan>& spans)
{
    float widest = 0;
    for (const LineMeasure& line : measure_lines(spans, 0))
        widest = std::max(widest, line.width);
    return widest;
}

std::vector<FontRenderer::LineMeasure> FontRenderer::measure_lines(
    const std::vector<TextSpan>& spans, float box_width)
{
    std::lock_guard lock(m_impl->fonts->mutex());
    // The box width reaches Pango exactly as draw_text hands it over, so the rows are draw_text's.
    LayoutSettings unwrapped { m_impl->font_size, m_impl->line_height, 0.0 };
    LayoutSettings wrapped = unwrapped;
    wrapped.width = double(box_width * m_impl->scale_factor);
    bool const in_box = std::isfinite(wrapped.width) && wrapped.width > 0;
    int const box_units = in_box ? pango_units(wrapped.width) : 0;
    std::vector<LineMeasure> measures;
    std::vector<SourceLine> lines = split_lines(spans);
    measures.reserve(lines.size());
    for (const SourceLine& line : lines) {
        // A line is first laid out unwrapped (the cheaper layout), except a very long one: Pango's
        // widths are 32-bit counts of 1/1024 pixel, which its whole width could overflow.
        bool const long_line = in_box && line.text.size() > 2 * max_item_bytes;
        GObjectPtr<PangoLayout> layout = make_layout(*m_impl->fonts, line, long_line ? wrapped : unwrapped);
        PangoRectangle logical;
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        // A line within a pixel of the box is laid out as draw_text lays it out, so that Pango's own
        // rule, not a rounded width, decides whether it wraps.
        if (in_box && !long_line && logical.width > box_units - PANGO_SCALE) {
            pango_layout_set_width(layout.get(), box_units);
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
            pango_layout_get_extents(layout.get(), nullptr, &logical);
        }
        LineMeasure measure { box_width, uint32_t(pango_layout_get_line_count(layout.get())) };
        // A line that fits is the width of its own; one that wraps fills the box.
        if (!pango_layout_is_wrapped(layout.get())) {
            pango_extents_to_pixels(&logical, nullptr);
            measure.width = float(logical.width) / m_impl->scale_factor;
        }
        measures.push_back(measure);
    }
    return measures;
}

} // namespace generator
