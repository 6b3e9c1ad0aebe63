#pragma once

// Glyph images as Cairo draws them, one coverage byte a pixel, kept so that text can be composited
// into a band without Cairo's glyph path, which holds a process-wide lock while it composites:
// bands of text then draw on several threads at once, with the pixels Cairo gives (the same
// rounding of glyph origins and the same 8-bit arithmetic as its image compositor).

#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace generator::canvas {

struct GlyphMask {
    int left = 0, top = 0; // of the image, from the glyph's origin rounded to whole pixels
    int width = 0, height = 0; // 0 for a glyph without ink
    std::vector<uint8_t> coverage; // rows of width bytes
    std::vector<std::pair<uint16_t, uint16_t>> spans; // per row, the columns [first, last) with coverage
};

class GlyphMasks {
public:
    GlyphMasks();
    ~GlyphMasks();
    GlyphMasks(const GlyphMasks&) = delete;
    GlyphMasks& operator=(const GlyphMasks&) = delete;

    // The process's masks, kept from call to call (taking a glyph's image costs some microseconds):
    // a fresh set once this one holds many fonts or bytes, the old one living on as long as lines
    // use it.
    static std::shared_ptr<GlyphMasks> shared();

    // Whoever calls get or pixel_of holds this.
    std::mutex& mutex() { return m_mutex; }

    // The glyph's image in this font, drawn by Cairo on first use and kept as long as this object;
    // null when Cairo draws it otherwise than as one coverage mask (colour glyphs, subpixel images)
    // or it is very large. One thread at a time; the images may be read on any thread.
    const GlyphMask* get(cairo_scaled_font_t* font, unsigned long glyph);

    // The premultiplied pixel word (Cairo's native ARGB32) that Cairo paints for an opaque colour.
    uint32_t pixel_of(double red, double green, double blue);

private:
    struct FontRef {
        void operator()(cairo_scaled_font_t* font) const { cairo_scaled_font_destroy(font); }
    };
    struct FontMasks {
        std::unique_ptr<cairo_scaled_font_t, FontRef> font; // kept alive, as its address is the key
        bool plain = false; // neither colour glyphs nor anything else Cairo draws otherwise
        std::unordered_map<unsigned long, std::unique_ptr<const GlyphMask>> masks; // null: left to Cairo
    };
    FontMasks& font_masks(cairo_scaled_font_t* font);
    std::unique_ptr<const GlyphMask> capture(cairo_scaled_font_t* font, unsigned long glyph);

    std::mutex m_mutex;
    std::unordered_map<cairo_scaled_font_t*, std::unique_ptr<FontMasks>> m_fonts;
    FontMasks* m_last = nullptr;
    size_t m_bytes = 0; // of the images
    std::map<std::tuple<double, double, double>, uint32_t> m_pixels;
};

// A glyph's image placed with its rounded origin at device pixel (x, y).
struct PlacedMask {
    const GlyphMask* mask;
    int x, y;
};

// Composites one run of glyphs (one Cairo show-glyphs call) source-over in the premultiplied
// colour `pixel` onto rows of ARGB32 pixels, as Cairo's image compositor does: glyph by glyph
// where no two images meet, else through one mask that adds them up.
void composite_glyph_run(uint8_t* pixels, size_t stride, int width, int height, uint32_t pixel,
    std::vector<PlacedMask>& run, std::vector<uint8_t>& scratch);

} // namespace generator::canvas
