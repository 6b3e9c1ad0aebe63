#include "text.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include <signal.h>

#include "canvas/font_system.h"
#include "canvas/text_layout.h"
#include "stage_timing.h"
#include "util/cpus_allowed.h"
#include "util/thread_elsewhere.h"

namespace generator {

using canvas::TextLayout;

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

    // The layout wants valid UTF-8; anything else becomes U+FFFD, as the layout engine would show it.
    void append_valid(std::string& out, std::string_view piece) { TextLayout::append_valid_utf8(out, piece); }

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

    // Text kept for drawing later: its lines, and one copy of each set of attributes they use (the
    // spans it came from may be gone by then).
    // The key below names every field of TextAttributes: one more must join it.
    static_assert(sizeof(TextAttributes) == 32, "a new field of TextAttributes belongs in KeptText's key");
    struct KeptText {
        std::vector<SourceLine> lines;
        std::deque<std::string> families;
        std::deque<TextAttributes> attributes;
        using Key = std::tuple<std::string_view, FamilyFallback, bool, uint32_t, uint16_t, FontStyle>;
        std::map<Key, const TextAttributes*> known;

        const TextAttributes* keep(const TextAttributes& a)
        {
            uint32_t const rgba = a.color ? uint32_t(a.color->red) << 24 | uint32_t(a.color->green) << 16
                    | uint32_t(a.color->blue) << 8 | a.color->alpha
                                          : 0;
            Key const key { a.family, a.fallback, a.color.has_value(), rgba, a.weight, a.style };
            if (auto found = known.find(key); found != known.end())
                return found->second;
            TextAttributes copy = a;
            copy.family = families.emplace_back(a.family);
            const TextAttributes* kept = &attributes.emplace_back(copy);
            known.emplace(
                Key { kept->family, a.fallback, a.color.has_value(), rgba, a.weight, a.style }, kept);
            return kept;
        }

        static std::shared_ptr<KeptText> of(std::vector<SourceLine> lines)
        {
            auto kept = std::make_shared<KeptText>();
            for (SourceLine& line : lines)
                for (Run& run : line.runs)
                    run.attributes = kept->keep(*run.attributes);
            kept->lines = std::move(lines);
            kept->known.clear();
            return kept;
        }
    };

    struct LayoutSettings {
        float font_size; // pixels
        float line_height; // pixels
        TextLayout::Options options; // the wrap width in pixels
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
    // within the layout's item widths. Lines of up to twice this are left whole.
    constexpr size_t kMaxItemBytes = 8192;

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

    TextLayout make_layout(canvas::FontSystem& fonts, const SourceLine& line, const LayoutSettings& settings)
    {
        // The layout's base font takes the first run's family, weight and style; runs get attributes
        // only where they differ from it (fewer attributes make the layout's itemising much cheaper).
        TextAttributes base;
        if (!line.runs.empty())
            base = *line.runs.front().attributes;
        std::string const base_family = family_of(base, fonts);

        TextLayout layout(
            fonts, { base_family, base.weight, base.style == FontStyle::Italic, settings.font_size });
        // Absolute line heights act in pixels here; the extra space goes half above, half below.
        layout.add_line_height(settings.line_height, 0, TextLayout::kTextEnd);
        // A word broken to fit the box is code, not prose: no hyphen that the text does not hold.
        layout.add_no_hyphens(0, TextLayout::kTextEnd);
        // The layout measures an item (a run of one font) in 32-bit counts of 1/1024 pixel, which a
        // run of some 80,000 glyphs overflows; the line then never wraps. An item break on every
        // other stretch of a very long line cuts it into items that stay far below that.
        if (line.text.size() > 2 * kMaxItemBytes)
            for (size_t begin = kMaxItemBytes; begin < line.text.size(); begin += 2 * kMaxItemBytes) {
                size_t end = std::min(line.text.size(), begin + kMaxItemBytes);
                layout.add_item_break(cut_point(line.text, begin), cut_point(line.text, end));
            }
        // A space takes the font of the character before it, so a space after CJK text or an emoji
        // would take the fallback font's narrower advance and shift the columns after it. A run of
        // blanks as an item of its own starts without a font and takes the code font's.
        if (has_non_ascii(line.text))
            for (size_t i = 0; i < line.text.size();) {
                size_t end = i;
                while (size_t n = blank_length(line.text, end))
                    end += n;
                if (end == i) {
                    ++i;
                    continue;
                }
                layout.add_item_break(i, end);
                i = end;
            }
        for (const Run& run : line.runs) {
            const TextAttributes& a = *run.attributes;
            if ((a.family != base.family || a.fallback != base.fallback)
                && family_of(a, fonts) != base_family)
                layout.add_family(family_of(a, fonts), run.begin, run.end);
            if (a.weight != base.weight)
                layout.add_weight(a.weight, run.begin, run.end);
            if (a.style != base.style)
                layout.add_italic(a.style == FontStyle::Italic, run.begin, run.end);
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
                layout.add_color(c.color->red, c.color->green, c.color->blue, c.begin, c.end);
        }
        layout.set_text(line.text, settings.options);
        return layout;
    }

    // Draws kept text band by band, laying out its lines only as the bands reach them: layout line k
    // overall has its top at top + k * line_height, with the layout's baseline position inside its line;
    // lines whose top lies at or below the box's bottom are not drawn. A line is laid out once a band
    // comes within `lookahead` pixels above its top (its ink may rise above it) and dropped once the
    // bands have passed its ink, so that only the lines near the band are held.
    //
    // The layouts are made band after band on one thread, under the font system's lock; what a band
    // draws is their lines as glyphs, which Cairo draws on any thread without the lock. A line the
    // glyphs cannot show is drawn through its layout, under the lock.
    class TextPainter {
    public:
        TextPainter(std::shared_ptr<canvas::FontSystem> fonts, std::shared_ptr<const KeptText> text,
            LayoutSettings settings, double left, double top, double bottom, TextColor default_color)
            : m_fonts(std::move(fonts))
            , m_text(std::move(text))
            , m_settings(settings)
            , m_left(left)
            , m_top(top)
            , m_bottom(bottom)
            , m_default_color(default_color)
        {
        }

        // Other calls may be using the same font system on other threads: the layouts still held
        // go under its lock, as every other use of them does.
        ~TextPainter()
        {
            std::lock_guard lock(m_fonts->mutex());
            m_window.clear();
            m_retired.clear();
        }
        TextPainter(const TextPainter&) = delete;
        TextPainter& operator=(const TextPainter&) = delete;

        // Rows a line's ink can reach above its top and still be drawn.
        double lookahead() const { return 16.0 * m_settings.line_height + 64.0; }

        canvas::Canvas::BandPaint prepare(double band_top, double band_bottom)
        {
            std::lock_guard lock(m_fonts->mutex());
            // In a stream each band starts where the last one ended.
            if (band_top < m_last_band_bottom)
                restart();
            m_last_band_bottom = band_bottom;
            // Layouts still in a band's hands are let go here, under the lock, once no band holds them.
            std::erase_if(
                m_retired, [](const std::shared_ptr<TextLayout>& layout) { return layout.use_count() == 1; });
            lay_out_until(band_bottom + lookahead());
            std::vector<Drawn> drawn;
            for (Laid& laid : m_window)
                for (PlacedLine& line : laid.lines) {
                    if (line.ink_bottom + 1 < band_top || line.ink_top - 1 > band_bottom)
                        continue;
                    if (!line.converted) {
                        if (auto glyphs = laid.layout->glyph_line(line.index, line.x, line.baseline,
                                m_default_color.red / 255.0, m_default_color.green / 255.0,
                                m_default_color.blue / 255.0, m_masks))
                            line.glyphs = std::make_shared<const canvas::GlyphLine>(std::move(*glyphs));
                        line.converted = true;
                    }
                    drawn.push_back({ line.glyphs, line.glyphs ? nullptr : laid.layout, line.index, line.x,
                        line.baseline });
                }
            // The next band starts at band_bottom.
            std::erase_if(m_window, [&](Laid& laid) {
                bool const passed = laid.ink_bottom + 1 < band_bottom;
                if (passed && laid.layout.use_count() > 1)
                    m_retired.push_back(std::move(laid.layout));
                return passed;
            });
            if (drawn.empty())
                return {};
            double const red = m_default_color.red / 255.0, green = m_default_color.green / 255.0,
                         blue = m_default_color.blue / 255.0;
            return [fonts = m_fonts, drawn = std::move(drawn), red, green, blue](cairo_t* cr) {
                for (const Drawn& line : drawn) {
                    if (line.glyphs) {
                        line.glyphs->draw(cr);
                        continue;
                    }
                    std::lock_guard lock(fonts->mutex());
                    cairo_set_source_rgb(cr, red, green, blue);
                    line.layout->draw_line(cr, line.index, line.x, line.baseline);
                }
            };
        }

    private:
        // One laid-out line, placed on the canvas.
        struct PlacedLine {
            size_t index; // in its layout
            double x, baseline; // canvas pixels
            double ink_top, ink_bottom;
            bool converted = false; // glyphs made, or found impossible
            std::shared_ptr<const canvas::GlyphLine> glyphs;
        };
        struct Laid {
            std::shared_ptr<TextLayout> layout;
            std::vector<PlacedLine> lines;
            double ink_bottom;
        };
        // A line as a band draws it: its glyphs, or else its layout (held in m_retired once passed,
        // so that it is always let go under the lock).
        struct Drawn {
            std::shared_ptr<const canvas::GlyphLine> glyphs;
            std::shared_ptr<TextLayout> layout;
            size_t index;
            double x, baseline;
        };

        void restart()
        {
            for (Laid& laid : m_window)
                if (laid.layout.use_count() > 1)
                    m_retired.push_back(std::move(laid.layout));
            m_window.clear();
            m_next_line = 0;
            m_placed = 0;
            m_ended = false;
        }

        void lay_out_until(double limit)
        {
            while (!m_ended && m_next_line < m_text->lines.size()
                && m_top + double(m_placed) * m_settings.line_height < limit) {
                Laid laid { std::make_shared<TextLayout>(
                                make_layout(*m_fonts, m_text->lines[m_next_line++], m_settings)),
                    {}, 0 };
                for (const TextLayout::Line& line : laid.layout->lines()) {
                    double const line_top = m_top + double(m_placed++) * m_settings.line_height;
                    if (line_top >= m_bottom) {
                        m_ended = true;
                        break;
                    }
                    if (!line.has_ink)
                        continue; // blank: nothing to draw
                    double const ink_top = line_top + line.ink_top;
                    double const ink_bottom = ink_top + line.ink_height;
                    laid.lines.push_back({ line.index, m_left + line.x, line_top + line.baseline, ink_top,
                        ink_bottom, false, {} });
                    laid.ink_bottom = std::max(laid.ink_bottom, ink_bottom);
                }
                if (!laid.lines.empty())
                    m_window.push_back(std::move(laid));
            }
        }

        std::shared_ptr<canvas::FontSystem> m_fonts;
        std::shared_ptr<const KeptText> m_text;
        LayoutSettings m_settings;
        double m_left, m_top, m_bottom;
        TextColor m_default_color;

        double m_last_band_bottom = -std::numeric_limits<double>::infinity();
        size_t m_next_line = 0; // the next source line to lay out
        size_t m_placed = 0; // layout lines placed so far
        bool m_ended = false;
        std::deque<Laid> m_window;
        std::vector<std::shared_ptr<TextLayout>> m_retired; // passed, but still drawn by a band
        std::shared_ptr<canvas::GlyphMasks> m_masks = canvas::GlyphMasks::shared();
    };

    // Keeps the text on the canvas, to be drawn through the bands that meet its box (and the
    // lookahead above it, and a line height of ink below), in opaque white where a run has no
    // colour of its own.
    void keep_text(canvas::Canvas& canvas, std::shared_ptr<canvas::FontSystem> fonts,
        std::vector<SourceLine> lines, const LayoutSettings& settings, double left, double top, double bottom,
        TextColor default_color)
    {
        auto painter = std::make_shared<TextPainter>(
            std::move(fonts), KeptText::of(std::move(lines)), settings, left, top, bottom, default_color);
        double const first_row = top - painter->lookahead();
        double const last_row = std::min(bottom, double(canvas.height())) + painter->lookahead();
        canvas.prepare_rows(first_row, last_row, [painter](double band_top, double band_bottom) {
            return painter->prepare(band_top, band_bottom);
        });
    }

    constexpr TextColor kOpaqueWhite { 255, 255, 255, 255 };

} // namespace

PictureFonts::PictureFonts(std::string fonts_folder, canvas::FontCache cache, timing::CallTimer* timer)
    : m_folder(std::move(fonts_folder))
    , m_cache(cache)
    , m_timer(timer)
{
}

PictureFonts::~PictureFonts() { wait_for_helper(); }

void PictureFonts::make_ahead(std::vector<FontUse> uses, StartThread start)
{
    std::lock_guard lock(m_mutex);
    if (m_fonts || m_helper_running)
        return;
    // A folder the process has a font system for costs a look into it, far less than a thread.
    if (m_cache == canvas::FontCache::Shared && canvas::FontSystem::is_cached(m_folder))
        return;
    if (!start && util::cpus_allowed() < 2)
        return;
    m_uses = std::move(uses);
    canvas::FontSystem::set_up_pango_here();
    auto run = [](void* self) -> void* {
        static_cast<PictureFonts*>(self)->make_with_fonts_loaded();
        return nullptr;
    };
    // The helper takes none of the host's signals: a thread inherits the mask of its creator.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    m_helper_running = start ? start(m_helper, run, this) : util::start_thread_elsewhere(m_helper, run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void PictureFonts::make_with_fonts_loaded() noexcept
{
    try {
        std::shared_ptr<canvas::FontSystem> fonts = canvas::FontSystem::get(m_folder, m_cache);
        {
            // Laying a sample out in each font opens its faces and sorts its fallbacks, which the
            // first measuring would otherwise do; the font system keeps them for every later layout.
            std::lock_guard lock(fonts->mutex());
            static const std::string kSample = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
            for (const FontUse& use : m_uses) {
                TextAttributes attributes;
                attributes.family = use.family;
                attributes.fallback = use.fallback;
                TextLayout layout(*fonts, { family_of(attributes, *fonts), 400, false, use.size });
                layout.set_text(kSample, {});
                (void)layout.logical_width();
            }
        }
        m_made_ahead = std::move(fonts);
    } catch (...) {
        // Only memory can run out here; get() makes the font system on the calling thread and
        // meets the failure there, as it would without a helper.
    }
}

void PictureFonts::wait_for_helper()
{
    if (m_helper_running)
        pthread_join(m_helper, nullptr);
    m_helper_running = false;
}

const std::shared_ptr<canvas::FontSystem>& PictureFonts::get()
{
    std::lock_guard lock(m_mutex);
    if (!m_fonts) {
        timing::StageScope stage(m_timer, timing::Stage::FontSystem);
        wait_for_helper();
        m_fonts = m_made_ahead ? std::move(m_made_ahead) : canvas::FontSystem::get(m_folder, m_cache);
    }
    return m_fonts;
}

FontRenderer::FontRenderer(
    float font_size, float line_height, float scale_factor, std::shared_ptr<canvas::FontSystem> fonts)
    : m_fonts(std::move(fonts))
    , m_font_size(font_size * scale_factor)
    , m_line_height(line_height * scale_factor)
    , m_scale_factor(scale_factor)
{
}

FontRenderer::FontRenderer(float font_size, float line_height, float scale_factor,
    const std::string& fonts_folder, canvas::FontCache cache)
    : FontRenderer(font_size, line_height, scale_factor, canvas::FontSystem::get(fonts_folder, cache))
{
}

void FontRenderer::draw_text(
    canvas::Canvas& canvas, std::vector<TextSpan> spans, float x, float y, float width, float height)
{
    double const left = double(x * m_scale_factor), top = double(y * m_scale_factor);
    double const box_height = double(height * m_scale_factor);
    if (spans.empty() || !std::isfinite(left) || !std::isfinite(top))
        return; // no pixel of a box that is not finite could be placed

    LayoutSettings settings { m_font_size, m_line_height, {} };
    settings.options.wrap_width = double(width * m_scale_factor);
    // One layout per source line: the layout's cost grows faster than linearly with its lines.
    keep_text(canvas, m_fonts, split_lines(spans), settings, left, top, top + box_height, kOpaqueWhite);
}

void FontRenderer::draw_line(std::string_view text, const TextAttributes& attributes, TextAlign align,
    canvas::Canvas& canvas, float x, float y, float width, float height)
{
    double const left = double(x * m_scale_factor), top = double(y * m_scale_factor);
    if (!std::isfinite(left) || !std::isfinite(top))
        return;
    LayoutSettings settings { m_font_size, m_line_height, {} };
    settings.options.wrap_width = double(width);
    settings.options.single_paragraph = true;
    switch (align) {
    case TextAlign::Left:
        settings.options.alignment = TextLayout::Alignment::Left;
        break;
    case TextAlign::Right:
    case TextAlign::End:
        settings.options.alignment = TextLayout::Alignment::Right;
        break;
    case TextAlign::Center:
        settings.options.alignment = TextLayout::Alignment::Center;
        break;
    case TextAlign::Justified:
        settings.options.alignment = TextLayout::Alignment::Left;
        settings.options.justify = true;
        break;
    }
    SourceLine line;
    append_valid(line.text, text);
    if (!line.text.empty())
        line.runs.push_back({ 0, line.text.size(), &attributes });

    std::vector<SourceLine> lines;
    lines.push_back(std::move(line));
    keep_text(canvas, m_fonts, std::move(lines), settings, left, top, top + double(height),
        attributes.color.value_or(kOpaqueWhite));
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
    std::lock_guard lock(m_fonts->mutex());
    // The box width reaches the layout exactly as draw_text hands it over, so the rows are draw_text's.
    LayoutSettings unwrapped { m_font_size, m_line_height, {} };
    LayoutSettings wrapped = unwrapped;
    wrapped.options.wrap_width = double(box_width * m_scale_factor);
    bool const in_box = std::isfinite(wrapped.options.wrap_width) && wrapped.options.wrap_width > 0;
    double const box_kept = in_box ? TextLayout::wrap_width_as_kept(wrapped.options.wrap_width) : 0;
    std::vector<LineMeasure> measures;
    std::vector<SourceLine> lines = split_lines(spans);
    measures.reserve(lines.size());
    for (const SourceLine& line : lines) {
        // A line is first laid out unwrapped (the cheaper layout), except a very long one: the
        // layout's widths are 32-bit counts of 1/1024 pixel, which its whole width could overflow.
        bool const long_line = in_box && line.text.size() > 2 * kMaxItemBytes;
        TextLayout layout = make_layout(*m_fonts, line, long_line ? wrapped : unwrapped);
        // A line within a pixel of the box is laid out as draw_text lays it out, so that the
        // layout's own rule, not a rounded width, decides whether it wraps.
        if (in_box && !long_line && layout.logical_width() > box_kept - 1.0)
            layout.set_wrap_width(wrapped.options.wrap_width);
        LineMeasure measure { box_width, uint32_t(layout.line_count()) };
        // A line that fits is the width of its own; one that wraps fills the box.
        if (!layout.is_wrapped())
            measure.width = float(layout.logical_pixel_width()) / m_scale_factor;
        measures.push_back(measure);
    }
    return measures;
}

} // namespace generator
