/*
 * Draws each plain glyph once through Cairo, keeps its coverage bytes, and later blends those
 * bytes into ARGB32 rows with integer arithmetic alone. A caller takes the shared set, turns
 * glyphs into masks with get and the colour into a word with pixel_of under the set's mutex, then
 * passes the placed masks to composite_glyph_run, which touches neither Cairo nor the caches. A
 * null mask tells the caller to let Cairo draw that glyph; a mask of width 0 is a glyph without
 * ink.
 */
#include "canvas/glyph_masks.h"

#include <algorithm>
#include <cairo-ft.h>
#include <cmath>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "canvas/cairo_handles.h"

namespace generator::canvas {

namespace {

    // Larger images are left to Cairo.
    constexpr int kMaxMaskSide = 512;
    // Room around the reported extents for ink that spills past them. It also gives capture a
    // blank border, so ink found on the edge shows that even this was too little.
    constexpr int kPad = 4;

    // Each of the four 8-bit channels of x times a / 255, rounded as the compositor rounds, two
    // channels at a time.
    inline uint32_t mul_channels(uint32_t x, uint32_t a)
    {
        // Two channels sit 16 bits apart, so each product has room. Adding 128 and then the sum's
        // own high byte before the shift divides by 255 with rounding: 128 * 128 gives 16512, plus
        // 64 is 16576, and the shift leaves 64.
        uint32_t lo = (x & 0xff00ffu) * a + 0x800080u;
        lo = ((lo + ((lo >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
        uint32_t hi = ((x >> 8) & 0xff00ffu) * a + 0x800080u;
        // These two channels already stand one byte above their place, so the final shift down is
        // left out.
        hi = (hi + ((hi >> 8) & 0xff00ffu)) & 0xff00ff00u;
        return lo | hi;
    }

    // Channel by channel x + y, each saturating at 255.
    inline uint32_t add_channels(uint32_t x, uint32_t y)
    {
        uint32_t lo = (x & 0xff00ffu) + (y & 0xff00ffu);
        // A carry turns 0x100 into 0xff, which sets all eight bits: 200 + 100 = 0x12c becomes
        // 0x1ff, masked to 255. Without a carry only bit 8 is set, and the mask drops it.
        lo |= 0x1000100u - ((lo >> 8) & 0xff00ffu);
        lo &= 0xff00ffu;
        uint32_t hi = ((x >> 8) & 0xff00ffu) + ((y >> 8) & 0xff00ffu);
        hi |= 0x1000100u - ((hi >> 8) & 0xff00ffu);
        hi &= 0xff00ffu;
        return lo | (hi << 8);
    }

    // src (premultiplied) in coverage m, over dest.
    inline uint32_t over_in(uint32_t src, uint32_t m, uint32_t dest)
    {
        // Full coverage skips a multiplication that would return src unchanged. The alpha used
        // below is the one after coverage, so dest fades only as far as the glyph covers it.
        uint32_t const s = m == 0xff ? src : mul_channels(src, m);
        return add_channels(mul_channels(dest, 255 - (s >> 24)), s);
    }

    // Device pixels, half open: x1 and y1 lie just outside.
    struct Box {
        int x0, y0, x1, y1;
    };
    Box box_of(const PlacedMask& p)
    {
        return { p.x + p.mask->left, p.y + p.mask->top, p.x + p.mask->left + p.mask->width,
            p.y + p.mask->top + p.mask->height };
    }

    // Sweeps from left to right over the boxes sorted by left edge, so each is compared only with
    // those still reaching past its start. It reorders the caller's run. Boxes are compared, not
    // ink, and boxes that merely touch do not meet.
    bool any_two_meet(std::vector<PlacedMask>& run)
    {
        std::sort(run.begin(), run.end(),
            [](const PlacedMask& a, const PlacedMask& b) { return box_of(a).x0 < box_of(b).x0; });
        std::vector<Box> open;
        for (const PlacedMask& p : run) {
            Box const b = box_of(p);
            // No later box starts further left, so a box that ends here can meet none of the rest.
            std::erase_if(open, [&](const Box& o) { return o.x1 <= b.x0; });
            for (const Box& o : open)
                if (o.y0 < b.y1 && b.y0 < o.y1)
                    return true;
            open.push_back(b);
        }
        return false;
    }

    // spans: for each mask row, the columns [first, last) that hold coverage; null: all.
    void composite_mask(uint8_t* pixels, size_t stride, int width, int height, uint32_t pixel,
        const uint8_t* coverage, int mask_stride, int x0, int y0, int w, int h,
        const std::pair<uint16_t, uint16_t>* spans = nullptr)
    {
        // Clipped to the image, while the mask is still indexed from its own corner: with y0 = -3,
        // row 0 of the image takes row 3 of the mask.
        int const ya = std::max(0, y0), yb = std::min(height, y0 + h);
        bool const opaque = (pixel >> 24) == 0xff;
        for (int y = ya; y < yb; ++y) {
            int xa = std::max(0, x0), xb = std::min(width, x0 + w);
            if (spans) {
                xa = std::max(xa, x0 + spans[y - y0].first);
                xb = std::min(xb, x0 + spans[y - y0].second);
            }
            auto* row = reinterpret_cast<uint32_t*>(pixels + stride * size_t(y));
            const uint8_t* m = coverage + size_t(mask_stride) * size_t(y - y0);
            // With an opaque colour, full coverage replaces the pixel outright. A translucent one
            // must blend even there, as the background shows through.
            if (opaque) {
                for (int x = xa; x < xb; ++x)
                    if (uint32_t const c = m[x - x0]; c == 0xff)
                        row[x] = pixel;
                    else if (c != 0)
                        row[x] = over_in(pixel, c, row[x]);
            } else {
                for (int x = xa; x < xb; ++x)
                    if (uint32_t const c = m[x - x0]; c != 0)
                        row[x] = over_in(pixel, c, row[x]);
            }
        }
    }

} // namespace

GlyphMasks::GlyphMasks() = default;
GlyphMasks::~GlyphMasks() = default;

// Takes the current set's own mutex, so call it without holding that.
std::shared_ptr<GlyphMasks> GlyphMasks::shared()
{
    // Each font system makes fonts of its own: a few folders and sizes in use at once stay well
    // below this.
    constexpr size_t kMaxFonts = 64;
    // Both limits are tested only when a set is asked for; one already handed out can grow past
    // them while in use.
    constexpr size_t kMaxBytes = size_t(8) << 20; // some thousands of glyphs
    static std::mutex mutex;
    static std::shared_ptr<GlyphMasks> masks;
    std::lock_guard lock(mutex);
    if (masks) {
        std::lock_guard inner(masks->m_mutex);
        if (masks->m_fonts.size() > kMaxFonts || masks->m_bytes > kMaxBytes)
            masks.reset();
    }
    if (!masks)
        masks = std::make_shared<GlyphMasks>();
    return masks;
}

GlyphMasks::FontMasks& GlyphMasks::font_masks(cairo_scaled_font_t* font)
{
    // Neighbouring glyphs tend to share a font, which saves the lookup. The pointer stays good
    // because entries are never erased and live on the heap, where a rehash does not move them.
    if (m_last && m_last->font.get() == font)
        return *m_last;
    std::unique_ptr<FontMasks>& entry = m_fonts[font];
    if (!entry) {
        entry = std::make_unique<FontMasks>();
        entry->font.reset(cairo_scaled_font_reference(font));
        // A font of another backend, or one whose face cannot be locked, keeps plain false, and
        // get answers null for all its glyphs.
        if (cairo_scaled_font_get_type(font) == CAIRO_FONT_TYPE_FT) {
            if (FT_Face face = cairo_ft_scaled_font_lock_face(font)) {
                entry->plain = !FT_HAS_COLOR(face);
                cairo_ft_scaled_font_unlock_face(font);
            }
        }
    }
    m_last = entry.get();
    return *entry;
}

const GlyphMask* GlyphMasks::get(cairo_scaled_font_t* font, unsigned long glyph)
{
    FontMasks& fm = font_masks(font);
    if (!fm.plain)
        return nullptr;
    // The null put in first stays when capture refuses the glyph, so a refusal is remembered too
    // and not tried again.
    auto [at, added] = fm.masks.try_emplace(glyph);
    if (added) {
        at->second = capture(font, glyph);
        if (at->second)
            m_bytes += sizeof(GlyphMask) + at->second->coverage.size() + at->second->spans.size() * 4;
    }
    return at->second.get();
}

std::unique_ptr<const GlyphMask> GlyphMasks::capture(cairo_scaled_font_t* font, unsigned long glyph)
{
    cairo_glyph_t g { glyph, 0, 0 };
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(font, &g, 1, &e);
    // Written as a negated conjunction so that a NaN width or height, which fails every
    // comparison, is refused as well.
    if (!(std::isfinite(e.x_bearing) && std::isfinite(e.y_bearing) && e.width < kMaxMaskSide
            && e.height < kMaxMaskSide))
        return nullptr;
    int const left = int(std::floor(e.x_bearing)) - kPad, top = int(std::floor(e.y_bearing)) - kPad;
    // The extra pixel pays for rounding the bearing down: ink from 0.9 to 8.1 is 7.2 wide but
    // touches 9 columns, one more than ceil(7.2).
    int const w = int(std::ceil(e.width)) + 2 * kPad + 1, h = int(std::ceil(e.height)) + 2 * kPad + 1;
    // Drawn in opaque white onto transparent pixels, a plain coverage mask comes out as itself in
    // every channel.
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    CairoContext cr(cairo_create(surface.get()));
    cairo_set_scaled_font(cr.get(), font);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    // Puts the origin on a whole pixel, such that the box's corner (left, top) falls on pixel (0,
    // 0).
    g.x = -left;
    g.y = -top;
    cairo_show_glyphs(cr.get(), &g, 1);
    cairo_surface_flush(surface.get());
    const uint8_t* data = cairo_image_surface_get_data(surface.get());
    int const stride = cairo_image_surface_get_stride(surface.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS || !data)
        return nullptr;
    int x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t word;
            std::memcpy(&word, data + size_t(stride) * size_t(y) + size_t(x) * 4, 4);
            uint32_t const a = word >> 24;
            // Equal channels are the sign of a plain mask: alpha 0x80 must come as 0x80808080.
            if (word != a * 0x01010101u)
                return nullptr; // colour or subpixel coverage
            if (a != 0)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1),
                y1 = std::max(y1, y + 1);
        }
    // Ink on the edge may have been cut off: leave such a glyph to Cairo.
    if (x1 > x0 && (x0 == 0 || y0 == 0 || x1 == w || y1 == h))
        return nullptr;
    auto m = std::make_unique<GlyphMask>();
    if (x1 > x0) {
        // Back from image columns to distances from the origin: with left = -4, ink starting at
        // column 4 gives 0.
        m->left = x0 + left;
        m->top = y0 + top;
        m->width = x1 - x0;
        m->height = y1 - y0;
        m->coverage.resize(size_t(m->width) * size_t(m->height));
        // The check above left a pixel's four bytes equal, so the one read here is the coverage
        // whatever the byte order.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                m->coverage[size_t(y - y0) * size_t(m->width) + size_t(x - x0)]
                    = data[size_t(stride) * size_t(y) + size_t(x) * 4 + 3];
        m->spans.resize(size_t(m->height));
        for (int y = 0; y < m->height; ++y) {
            const uint8_t* row = m->coverage.data() + size_t(y) * size_t(m->width);
            // A row 0, 0, 9, 255, 0 gives [2, 4). A blank row gives [width, width), which is
            // empty. Sides stay below 600 pixels, so 16 bits are enough.
            int first = 0, last = m->width;
            while (first < last && row[first] == 0)
                ++first;
            while (last > first && row[last - 1] == 0)
                --last;
            m->spans[size_t(y)] = { uint16_t(first), uint16_t(last) };
        }
    }
    return m;
}

uint32_t GlyphMasks::pixel_of(double red, double green, double blue)
{
    auto const key = std::tuple { red, green, blue };
    if (auto found = m_pixels.find(key); found != m_pixels.end())
        return found->second;
    // Cairo paints straight into this word, so it is declared before the surface and outlives it.
    uint32_t word = 0;
    CairoSurface surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(&word), CAIRO_FORMAT_ARGB32, 1, 1, 4));
    CairoContext cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), red, green, blue);
    cairo_paint(cr.get());
    cairo_surface_flush(surface.get());
    m_pixels.emplace(key, word);
    return word;
}

void composite_glyph_run(uint8_t* pixels, size_t stride, int width, int height, uint32_t pixel,
    std::vector<PlacedMask>& run, std::vector<uint8_t>& scratch)
{
    // Every mask in the run must be non-null. Glyphs without ink go first, as they have no pixels
    // or spans to composite. The caller's run is left shortened and perhaps reordered.
    std::erase_if(run, [](const PlacedMask& p) { return p.mask->width == 0; });
    if (run.empty())
        return;
    if (!any_two_meet(run)) {
        for (const PlacedMask& p : run) {
            Box const b = box_of(p);
            composite_mask(pixels, stride, width, height, pixel, p.mask->coverage.data(), p.mask->width, b.x0,
                b.y0, p.mask->width, p.mask->height, p.mask->spans.data());
        }
        return;
    }
    // Images that meet are added up into one mask (saturating), composited once.
    Box all = box_of(run.front());
    for (const PlacedMask& p : run) {
        Box const b = box_of(p);
        all = { std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1),
            std::max(all.y1, b.y1) };
    }
    // Clipped before the scratch mask is sized, so glyphs far outside the image cost no memory.
    all = { std::max(all.x0, 0), std::max(all.y0, 0), std::min(all.x1, width), std::min(all.y1, height) };
    if (all.x0 >= all.x1 || all.y0 >= all.y1)
        return;
    int const w = all.x1 - all.x0, h = all.y1 - all.y0;
    // Must start at zero, as the images are added to it; the vector's storage is reused from run
    // to run.
    scratch.assign(size_t(w) * size_t(h), 0);
    for (const PlacedMask& p : run) {
        Box const b = box_of(p);
        int const ya = std::max(b.y0, all.y0), yb = std::min(b.y1, all.y1);
        int const xa = std::max(b.x0, all.x0), xb = std::min(b.x1, all.x1);
        for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
                uint8_t& out = scratch[size_t(y - all.y0) * size_t(w) + size_t(x - all.x0)];
                // Two coverages of 128 add up to 255 and paint the colour fully; composited one
                // after the other, they would let about a quarter of the background through.
                out = uint8_t(std::min(255,
                    out + p.mask->coverage[size_t(y - b.y0) * size_t(p.mask->width) + size_t(x - b.x0)]));
            }
    }
    // No spans here: those of the single glyphs do not describe the summed rows.
    composite_mask(pixels, stride, width, height, pixel, scratch.data(), w, all.x0, all.y0, w, h);
}

} // namespace generator::canvas
