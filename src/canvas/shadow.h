#pragma once

// A soft drop shadow of a rounded box, composited source-over onto the canvas outside another
// rounded box (the window it belongs to, which it must not darken). The blur is three box passes
// in each direction, an approximation of a Gaussian, over the shadow's bounding box only, in
// integers. Any range of rows can be drawn on its own and gets exactly the pixels those rows get
// when the whole shadow is drawn at once: each band computes its mask over the rows the blur
// reaches from it.

#include <cstdint>
#include <utility>
#include <vector>

#include "canvas/canvas.h"

namespace generator::canvas {

// In canvas pixels.
struct RoundedBox {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
};

struct ShadowLook {
    RoundedBox shape; // the shadow's own outline (the window moved by the shadow's offset)
    RoundedBox cutout; // no shadow is drawn where this box covers a pixel
    double blur = 0; // pixels: twice the standard deviation of the Gaussian it approximates
    Color color; // straight alpha
};

class Shadow {
public:
    explicit Shadow(const ShadowLook& look);

    // Radius of each of the three box passes, in pixels.
    int box_radius() const { return m_box; }
    // The rows a shadow can touch (unclipped; may lie outside the canvas).
    int64_t top() const { return m_top; }
    int64_t bottom() const { return m_bottom; }

    // The columns of the blurred box (unclipped).
    int64_t left() const { return m_left; }
    int64_t width() const { return m_width; }
    // The blurred coverage (0..65535) of rows [begin, end), width() values a row from left(), as
    // drawing works it out; for comparing with the blur done the plain way.
    std::vector<uint16_t> blurred(Canvas& canvas, int64_t begin, int64_t end) const;

    // Composites the shadow onto canvas rows [row_begin, row_end) (clipped to the canvas), on the
    // canvas's helper threads. Not to be called on one Shadow from two threads at once.
    void draw_rows(Canvas& canvas, int64_t row_begin, int64_t row_end) const;
    // All rows, in bands of band_rows.
    void draw(Canvas& canvas, uint32_t band_rows = 512) const;

private:
    // Blurred coverage of rows [begin, end) into out (rows x m_width values, 0..65535), except in
    // the uniform columns (see Values), whose one value per row goes to `uniform`.
    void blur_rows(Canvas& canvas, int64_t begin, int64_t end, std::vector<uint16_t>& out,
        std::vector<uint16_t>& uniform) const;
    // Box columns [c0, c1) blurred in full, of which [keep0, keep1) are kept, from column out_at of
    // a row of the output.
    struct Strip {
        int64_t c0, c1, keep0, keep1, out_at;
    };
    // The box columns [begin, end) that hold one value along a row (a reach inside the shape's flat
    // columns); (width, width) when there are none.
    std::pair<int64_t, int64_t> uniform_columns() const;
    // The full blur of the strips over rows from `first` (a reach above the rows wanted), keeping
    // their kept columns of the rows wanted in out.
    void blur_strips(Canvas& canvas, int64_t first, int64_t rows, const std::vector<Strip>& strips,
        std::vector<uint16_t>& out, int64_t out_stride) const;
    uint16_t coverage_value(double cx, double cy) const;
    // Coverage values of the shape for n pixels from column x0 of the row whose centre is at cy.
    void mask_row(uint16_t* row, int64_t x0, int64_t n, double cy) const;
    // One row of blurred values and the shadow's alpha for each where the window does not reach
    // (indexed by column - m_left). Columns [uniform_begin, uniform_end) all hold uniform_value:
    // `blurred` leaves them out (the columns after them follow on) and `alphas` is not filled in
    // there.
    struct Values {
        const uint16_t* blurred;
        const uint8_t* alphas;
        int64_t uniform_begin, uniform_end;
        uint16_t uniform_value;
        uint16_t at(int64_t x, int64_t left) const
        {
            if (x < uniform_begin)
                return blurred[x - left];
            return x < uniform_end ? uniform_value : blurred[x - left - (uniform_end - uniform_begin)];
        }
    };
    void composite_row(uint32_t* row, int64_t y, const Values& values, int64_t x_begin, int64_t x_end) const;
    // The same where the window does not reach.
    void composite_span(uint32_t* row, const Values& values, int64_t x_begin, int64_t x_end) const;

    ShadowLook m_look;
    int m_box = 0; // radius of one box pass
    int m_reach = 0; // 3 x m_box
    int64_t m_left = 0, m_width = 0; // columns of the blurred box
    int64_t m_top = 0, m_bottom = 0; // rows of the blurred box
    // Rows of the shape whose coverage depends on x alone (its straight sides): [m_flat_top, m_flat_bottom).
    int64_t m_flat_top = 0, m_flat_bottom = 0;
    // Columns whose coverage depends on the row alone (between the corner circles).
    int64_t m_flat_left = 0, m_flat_right = 0;
    // A straight row blurred: every row whose blur reaches only straight rows is this row.
    std::vector<uint16_t> m_flat_row;
    std::vector<uint8_t> m_flat_alpha; // its alpha per column
    int64_t m_flat_inked_begin = 0, m_flat_inked_end = 0; // the columns where that alpha is not 0
    uint32_t m_alpha = 0; // the colour's alpha in 1/65280 (255 x 256)
    // Buffers of the blur, kept from one piece of rows to the next and from band to band, so that
    // drawing a band neither allocates nor clears them: one Shadow draws one band at a time.
    struct Scratch {
        struct Strip {
            std::vector<uint16_t> a; // the corner rows blurred along themselves
        };
        std::vector<Strip> strips;
        std::vector<uint16_t> blurred, uniform;
    };
    mutable Scratch m_scratch;
    // The shadow's alpha (0..255) for each blurred coverage, where the window does not reach.
    std::vector<uint8_t> m_alpha_of_value;
    // The colour premultiplied by each alpha 0..255, as a pixel word.
    std::vector<uint32_t> m_source;
};

// Anti-aliased coverage 0..1 of the pixel whose centre is (cx, cy) by a rounded box.
float rounded_box_coverage(const RoundedBox& box, double cx, double cy);

} // namespace generator::canvas
