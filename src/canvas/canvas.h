#pragma once

// One raster per snapshot: width x height pixels, premultiplied alpha, created transparent.
// Cairo image surfaces cannot exceed 32,767 pixels in either direction, so the pixels live in one
// buffer and drawing runs over bands of Cairo surfaces that view it; every operation below works
// across the whole canvas, band edges included.
//
// The whole-canvas passes (the background, a path as large as the window) run on a few helper
// threads in chunks of rows, each chunk its own Cairo surface. A background painted on a canvas
// whose rows are all alike is kept as one row and written out by the next operation, together with
// the window fill where that comes next. The pixels are the ones Cairo gives on one surface.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

typedef struct _cairo cairo_t;

namespace generator::canvas {

class Workers;

// Straight (not premultiplied) colour, each channel 0..1.
struct Color {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;
};

struct GradientStop {
    float offset; // 0 at the left edge of the canvas, 1 at the right edge
    Color color;
};

enum class FillRule { NonZero, EvenOdd };

// A path in user units; filling scales it by a factor into canvas pixels.
class Path {
public:
    void move_to(double x, double y);
    void line_to(double x, double y);
    // A full circle as a separate closed figure, traced clockwise on the canvas (y downwards).
    void circle(double cx, double cy, double radius);
    void close();

    struct Op {
        enum class Kind { MoveTo, LineTo, Circle, Close } kind;
        double x = 0, y = 0, radius = 0;
    };
    const std::vector<Op>& ops() const { return m_ops; }

private:
    std::vector<Op> m_ops;
};

// Pixel memory taken out of a canvas; released with the object.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer();

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Gives the memory back now.
    void reset();

private:
    friend class Canvas;
    void* m_base = nullptr; // the mapping that holds the bytes
    size_t m_mapped = 0;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

class Canvas {
public:
    // A transparent canvas; fails with a message for a zero dimension, a size the rasteriser cannot
    // represent, or memory that cannot be had. Never aborts.
    static Result<Canvas, std::string> create(uint32_t width, uint32_t height);
    // The same with bands of at most band_rows rows (1..max_band_rows); tests use small bands to
    // draw across band edges without huge canvases.
    static Result<Canvas, std::string> create(uint32_t width, uint32_t height, uint32_t band_rows);

    // Cairo's largest image surface side.
    static constexpr uint32_t max_band_rows = 32767;
    static constexpr uint32_t max_width = 32767;

    Canvas(Canvas&&) noexcept;
    Canvas& operator=(Canvas&&) noexcept;
    ~Canvas();

    uint32_t width() const;
    uint32_t height() const;

    // Fills the whole canvas with a horizontal linear gradient from x = 0 to x = width, pad mode,
    // source-over, anti-aliasing off.
    void fill_with_linear_gradient(const std::vector<GradientStop>& stops);
    // Fills the whole canvas with one colour, source-over.
    void fill_with_color(Color color);
    // Fills a path (user units times scale = pixels), source-over, anti-aliased. A path with a
    // coordinate that is not finite paints nothing.
    void fill_path(const Path& path, Color color, double scale, FillRule rule = FillRule::NonZero);

    // Raw access for text drawing and encoders (a waiting background is written out first, so even
    // the const form may write): Cairo's native ARGB32 (premultiplied, 32-bit
    // native-endian words; B,G,R,A bytes on little-endian machines), rows of stride() bytes.
    uint8_t* data();
    const uint8_t* data() const;
    size_t stride() const;

    // Runs draw(cr) once for every band of Cairo surfaces that meets pixel rows [row_begin, row_end),
    // with the context translated so that the callback draws in whole-canvas pixel coordinates and
    // clipped to its band. Used by the text renderer.
    template<typename Fn> void for_each_band(double row_begin, double row_end, Fn&& draw);

    // One pixel as premultiplied R, G, B, A bytes.
    struct Rgba {
        uint8_t r, g, b, a;
        bool operator==(const Rgba&) const = default;
    };
    Rgba pixel(uint32_t x, uint32_t y) const;

    uint32_t band_rows() const;

    // The helper threads of this canvas's whole-canvas passes, for encoders working on its pixels;
    // they live as long as the canvas.
    Workers& workers() const;

    // The pixels as R, G, B, A bytes, rows top to bottom, premultiplied (the clipboard's record).
    std::vector<uint8_t> to_rgba_premultiplied() const;
    // The same bytes without a copy: the canvas's own memory, converted in place and handed over, so
    // that the picture is never held twice. Consumes the canvas (use std::move(canvas)); nothing but
    // destruction or assignment may follow.
    PixelBuffer release_rgba_premultiplied() &&;

private:
    struct Impl;
    explicit Canvas(std::unique_ptr<Impl> impl);
    void for_each_band_impl(double row_begin, double row_end, void (*call)(void*, cairo_t*), void* ctx);
    std::unique_ptr<Impl> m_impl;
};

template<typename Fn> void Canvas::for_each_band(double row_begin, double row_end, Fn&& draw)
{
    for_each_band_impl(
        row_begin, row_end, [](void* ctx, cairo_t* cr) { (*static_cast<Fn*>(ctx))(cr); }, &draw);
}

} // namespace generator::canvas
