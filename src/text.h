#pragma once

// The one place where text reaches the canvas: the rules by which spans become laid-out lines
// (canvas::TextLayout) drawn band by band.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/font_cache.h"
#include "stage_timing.h"

namespace generator {

namespace canvas {
    class FontSystem;
}

struct TextColor {
    uint8_t red = 255, green = 255, blue = 255, alpha = 255;
    bool operator==(const TextColor&) const = default;
};

enum class FontStyle { Normal, Italic };

// What a family that is not installed falls back to: the code and what lines up with it take the
// system's monospace family, other text the font engine's own choice.
enum class FamilyFallback { Engine, Monospace };

struct TextAttributes {
    // A named family; empty means the generic sans-serif family.
    std::string_view family;
    FamilyFallback fallback = FamilyFallback::Engine;
    std::optional<TextColor> color; // absent: opaque white
    uint16_t weight = 400;
    FontStyle style = FontStyle::Normal;
    // Stretch is always normal in this system.
};

struct TextSpan {
    std::string_view text;
    TextAttributes attributes;
};

enum class TextAlign { Left, Right, Center, Justified, End };

// A font the picture's texts will be laid out in: its family (empty: the generic sans-serif), what
// it falls back to, and its size in canvas pixels.
struct FontUse {
    std::string family;
    FamilyFallback fallback = FamilyFallback::Engine;
    float size = 0;
};

// The font system of one picture (the system's fonts plus the files under the fonts folder), made
// on first need and shared by every text of the picture, so that the folder is walked once however
// many texts there are. It comes from a process-wide cache keyed by the folder's font files;
// FontCache::Fresh builds a private one. The time it takes (or is waited for) counts as the
// font-system stage.
class PictureFonts {
public:
    // How a thread is started for make_ahead: true when `run(argument)` runs on a new joinable
    // thread. Replaceable so that a failing start can be tested.
    using StartThread = bool (*)(pthread_t& thread, void* (*run)(void*), void* argument);

    // `timer`: the call whose font-system stage the making counts in (none: not timed).
    explicit PictureFonts(std::string fonts_folder, canvas::FontCache cache = canvas::FontCache::Shared,
        timing::CallTimer* timer = nullptr);
    // Waits for the thread of make_ahead, if one runs.
    ~PictureFonts();
    PictureFonts(const PictureFonts&) = delete;
    PictureFonts& operator=(const PictureFonts&) = delete;

    // Starts making the font system on a helper thread, with each of `uses` loaded (a sample laid
    // out in it), while the caller does other work; get() then waits for it. Only worth it when the
    // folder has no font system yet and another CPU can take the work: otherwise, and when no thread
    // can be started, nothing happens here and get() makes the font system itself, as without this.
    void make_ahead(std::vector<FontUse> uses, StartThread start = nullptr);
    const std::shared_ptr<canvas::FontSystem>& get();

private:
    void make_with_fonts_loaded() noexcept;
    void wait_for_helper();

    std::string m_folder;
    canvas::FontCache m_cache;
    timing::CallTimer* m_timer;
    std::mutex m_mutex;
    std::shared_ptr<canvas::FontSystem> m_fonts;
    std::shared_ptr<canvas::FontSystem> m_made_ahead; // by the helper, taken by get()
    std::vector<FontUse> m_uses; // read by the helper while it runs
    pthread_t m_helper {};
    bool m_helper_running = false;
};

// Lives for one draw_self of one component.
class FontRenderer {
public:
    // font_size and line_height in layout units; stored multiplied by scale_factor (canvas pixels).
    FontRenderer(
        float font_size, float line_height, float scale_factor, std::shared_ptr<canvas::FontSystem> fonts);
    // The same with the font system of fonts_folder (see PictureFonts).
    FontRenderer(float font_size, float line_height, float scale_factor, const std::string& fonts_folder,
        canvas::FontCache cache = canvas::FontCache::Shared);
    FontRenderer(const FontRenderer&) = delete;
    FontRenderer& operator=(const FontRenderer&) = delete;

    // The box's pixel position is x, y times the scale factor exactly (fractional positions are left
    // to Cairo's glyph placement). Lines follow each other at the line height from the top of the
    // box, wrapped at the box width; lines whose top lies below the box are not drawn.
    //
    // Box x, y, width, height in layout units. Cannot fail.
    void draw_text(
        canvas::Canvas& canvas, std::vector<TextSpan> spans, float x, float y, float width, float height);
    // One line with one set of attributes, aligned across the box.
    // x, y in layout units; width, height in canvas pixels (unscaled). Cannot fail.
    void draw_line(std::string_view text, const TextAttributes& attributes, TextAlign align,
        canvas::Canvas& canvas, float x, float y, float width, float height);

    // Widest laid-out line of spans in layout units, when drawn unwrapped (used so that no code line
    // is wrapped out of its box by a font wider than the measuring assumes).
    float measure_width(const std::vector<TextSpan>& spans);

    struct LineMeasure {
        float width = 0; // layout units: the line's own width, or the box width when it wraps
        uint32_t rows = 1; // rows draw_text gives the line in the box
        bool operator==(const LineMeasure&) const = default;
    };
    // For each source line of spans (split at "\n" as draw_text splits them, so the empty text and a
    // final "\n" count a line too): the rows it takes when draw_text lays it out in a box box_width
    // layout units wide, and its width: its own when it fits in one row (as measure_width gives it),
    // the box width when it wraps. A box_width of 0 (or less) means no wrapping.
    std::vector<LineMeasure> measure_lines(const std::vector<TextSpan>& spans, float box_width);

private:
    std::shared_ptr<canvas::FontSystem> m_fonts;
    float m_font_size; // canvas pixels
    float m_line_height; // canvas pixels
    float m_scale_factor;
};

} // namespace generator
