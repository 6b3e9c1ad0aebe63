#pragma once

// One picture per snapshot: width x height pixels, premultiplied alpha, transparent to begin with.
// The drawing operations are kept, not carried out: the picture is drawn later a band of rows at a
// time (render_rows), so that no buffer of the whole picture is ever needed and a band of a few MiB
// is drawn and encoded while it is still in cache. Any band, of any size, gets the pixels Cairo
// gives on one surface of the whole picture; the whole-picture accessors (pixel, to_rgba...) draw
// it once into one buffer, for tests and small pictures.
//
// A background painted over rows that are all alike is kept as one row, and a path filled over it
// (the window) as that row with, for the runs of rows where the path's coverage repeats, one row
// drawn by Cairo: a band copies those rows instead of painting them.

#include <cstddef>
#include <cstdint>
#include <functional>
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

class Canvas {
public:
    // A transparent picture; fails with a message for a zero dimension or a size the rasteriser or
    // the PNG format cannot represent. Takes no pixel memory.
    static Result<Canvas, std::string> create(uint32_t width, uint32_t height);

    // Cairo's largest image surface side: the widest picture, and the most rows drawn on one surface.
    static constexpr uint32_t kMaxBandRows = 32767;
    static constexpr uint32_t kMaxWidth = 32767;
    // PNG's largest height.
    static constexpr uint32_t kMaxHeight = 0x7fffffff;

    Canvas(Canvas&&) noexcept;
    Canvas& operator=(Canvas&&) noexcept;
    ~Canvas();

    uint32_t width() const;
    uint32_t height() const;
    // Bytes of one row in Cairo's native ARGB32 layout.
    size_t stride() const;

    // Fills the whole canvas with a horizontal linear gradient from x = 0 to x = width, pad mode,
    // source-over, anti-aliasing off.
    void fill_with_linear_gradient(const std::vector<GradientStop>& stops);
    // Fills the whole canvas with one colour, source-over.
    void fill_with_color(Color color);
    // Fills a path (user units times scale = pixels), source-over, anti-aliased. A path with a
    // coordinate that is not finite paints nothing.
    void fill_path(const Path& path, Color color, double scale, FillRule rule = FillRule::NonZero);

    // Keeps paint(cr, band_top, band_bottom) to draw the canvas's pixel rows [row_begin, row_end):
    // it runs once for every band that meets those rows, with cr translated so that it draws in
    // whole-canvas pixel coordinates and clipped to the band [band_top, band_bottom). It may run on
    // any thread, on several bands at once (each on its own cr), in any order; it must own what it
    // reads.
    using RowPainter = std::function<void(cairo_t* cr, double band_top, double band_bottom)>;
    void paint_rows(double row_begin, double row_end, RowPainter paint);

    // The same for drawing that must first be got ready on one thread at a time, band after band
    // (text, whose layout engine is not thread-safe): prepare(band_top, band_bottom) runs for every
    // band that meets the rows, bands top to bottom (a band above the last one means drawing starts
    // again), and the BandPaint it returns (empty: nothing to draw) then draws that band as a
    // RowPainter does, on any thread, beside other bands' paints and later preparations. Both must
    // own what they read.
    using BandPaint = std::function<void(cairo_t* cr)>;
    using BandPreparer = std::function<BandPaint(double band_top, double band_bottom)>;
    void prepare_rows(double row_begin, double row_end, BandPreparer prepare);

    // Keeps write(first_row, rows, pixels, stride) to change the canvas's pixel rows
    // [row_begin, row_end) in place (a drawing done on the pixels themselves, such as a blur): it
    // runs once for every band that meets them, with the band's part of them, pixels pointing at
    // row first_row (Cairo's native ARGB32). It may run as a RowPainter does; it must own what it
    // reads.
    using RowWriter = std::function<void(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride)>;
    void write_rows(uint32_t row_begin, uint32_t row_end, RowWriter write);

    // Draws rows [first_row, first_row + rows) of the picture into pixels (Cairo's native ARGB32,
    // premultiplied, rows of `stride` bytes, whatever they held before). Rows past the picture are
    // not touched.
    void render_rows(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride) const;

    // render_rows in two steps, so that most of the work can run on other threads: the band made
    // ready (prepare_band: the preparations of prepare_rows), on one thread at a time, bands in
    // order; then drawn (render_prepared), on any thread, beside other bands and later
    // preparations.
    class PreparedBand {
    public:
        PreparedBand();
        ~PreparedBand();
        PreparedBand(PreparedBand&&) noexcept;
        PreparedBand& operator=(PreparedBand&&) noexcept;
        uint32_t first_row() const { return m_first_row; }
        uint32_t rows() const { return m_rows; }

    private:
        friend class Canvas;
        uint32_t m_first_row = 0, m_rows = 0;
        // For each piece of at most kMaxBandRows rows, each kept operation's paint (prepared ones).
        std::vector<std::vector<BandPaint>> m_paints;
    };
    PreparedBand prepare_band(uint32_t first_row, uint32_t rows) const;
    void render_prepared(const PreparedBand& band, uint8_t* pixels, size_t stride) const;
    // The band's rows in two parts: what lies under the kept operations (the background, and the
    // window over it), which needs no preparation; then the kept operations over it.
    void render_base_rows(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride) const;
    void render_kept_rows(const PreparedBand& band, uint8_t* pixels, size_t stride) const;
    void render_kept_rows(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride) const;

    // Raw pixels of the whole picture, drawn into one buffer on first use and kept until the next
    // drawing operation: Cairo's native ARGB32 (premultiplied, 32-bit native-endian words; B,G,R,A
    // bytes on little-endian machines), rows of stride() bytes. For tests and small pictures: the
    // snapshot pipeline draws in bands instead.
    const uint8_t* data() const;

    // One pixel as premultiplied R, G, B, A bytes.
    struct Rgba {
        uint8_t r, g, b, a;
        bool operator==(const Rgba&) const = default;
    };
    Rgba pixel(uint32_t x, uint32_t y) const;

    // The helper threads of this canvas's passes (the band stream's encoders); they live as long as
    // the canvas.
    Workers& workers() const;

    // The pixels as R, G, B, A bytes, rows top to bottom, premultiplied.
    std::vector<uint8_t> to_rgba_premultiplied() const;

private:
    struct Impl;
    explicit Canvas(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace generator::canvas
