#include "canvas/shadow.h"

#include <algorithm>
#include <cmath>

#include "canvas/workers.h"

namespace generator::canvas {

namespace {

    struct Geometry {
        double cx, cy, half_w, half_h, r;
    };

    Geometry geometry(const RoundedBox& box)
    {
        double const half_w = std::max(0.0, box.width / 2), half_h = std::max(0.0, box.height / 2);
        double const r = std::clamp(box.radius, 0.0, std::min(half_w, half_h));
        return { box.x + half_w, box.y + half_h, half_w, half_h, r };
    }

    // Rows in which the box's coverage depends on the column alone: its straight sides, where the
    // corner circles play no part. Needs a radius of at least half a pixel (else the top and bottom
    // edges' anti-aliasing reaches into them); without one there are none.
    std::pair<int64_t, int64_t> straight_rows(const RoundedBox& box)
    {
        Geometry const g = geometry(box);
        if (g.r < 0.5)
            return { 0, 0 };
        int64_t const first = int64_t(std::ceil(g.cy - (g.half_h - g.r) - 0.5));
        int64_t const last = int64_t(std::floor(g.cy + (g.half_h - g.r) - 0.5));
        return first <= last ? std::pair { first, last + 1 } : std::pair<int64_t, int64_t> { 0, 0 };
    }

    // One box pass along a row of n values, radius b, zero beyond both ends; rounded averages.
    void box_pass_row(const uint16_t* in, uint16_t* out, int64_t n, int b)
    {
        uint32_t const d = uint32_t(2 * b + 1);
        uint32_t sum = 0;
        for (int64_t i = 0; i <= b && i < n; ++i)
            sum += in[i];
        for (int64_t i = 0; i < n; ++i) {
            out[i] = uint16_t((sum + uint32_t(b)) / d);
            if (i + b + 1 < n)
                sum += in[i + b + 1];
            if (i - b >= 0)
                sum -= in[i - b];
        }
    }

    // One box pass down columns [c0, c1) of rows of `width` values: out row k averages in rows
    // k .. k + 2b (in has out_rows + 2b rows).
    void box_pass_columns(
        const uint16_t* in, uint16_t* out, int64_t width, int64_t out_rows, int b, int64_t c0, int64_t c1)
    {
        uint32_t const d = uint32_t(2 * b + 1);
        std::vector<uint32_t> sums(size_t(c1 - c0), 0);
        for (int64_t k = 0; k < 2 * b + 1; ++k) {
            const uint16_t* row = in + k * width;
            for (int64_t c = c0; c < c1; ++c)
                sums[size_t(c - c0)] += row[c];
        }
        for (int64_t k = 0; k < out_rows; ++k) {
            uint16_t* target = out + k * width;
            for (int64_t c = c0; c < c1; ++c)
                target[c] = uint16_t((sums[size_t(c - c0)] + uint32_t(b)) / d);
            if (k + 1 < out_rows) {
                const uint16_t* leaving = in + k * width;
                const uint16_t* entering = in + (k + 2 * b + 1) * width;
                for (int64_t c = c0; c < c1; ++c)
                    sums[size_t(c - c0)] += uint32_t(entering[c]) - leaving[c];
            }
        }
    }

    constexpr int64_t rows_per_task = 16;
    constexpr int64_t columns_per_task = 128;
    constexpr int64_t max_blurred_rows = 512;

} // namespace

float rounded_box_coverage(const RoundedBox& box, double px, double py)
{
    Geometry const g = geometry(box);
    double const qx = std::abs(px - g.cx) - (g.half_w - g.r);
    double const qy = std::abs(py - g.cy) - (g.half_h - g.r);
    // The distance outside is exact along the straight sides, so that their rows are alike bit for bit.
    double outside;
    if (qy <= 0)
        outside = std::max(qx, 0.0);
    else if (qx <= 0)
        outside = qy;
    else
        outside = std::sqrt(qx * qx + qy * qy);
    double const distance = outside + std::min(std::max(qx, qy), 0.0) - g.r;
    return float(std::clamp(0.5 - distance, 0.0, 1.0));
}

Shadow::Shadow(const ShadowSpec& spec)
    : m_spec(spec)
{
    double const blur = std::isfinite(spec.blur) ? std::max(0.0, spec.blur) : 0.0;
    // Three boxes of width w have the variance of a Gaussian of deviation blur / 2: 3 (w^2 - 1) / 12.
    m_box = int(std::lround((std::sqrt(blur * blur + 1) - 1) / 2));
    m_reach = 3 * m_box;
    const RoundedBox& s = spec.shape;
    m_left = int64_t(std::floor(s.x)) - 1 - m_reach;
    m_width = int64_t(std::ceil(s.x + s.width)) + 1 + m_reach - m_left;
    m_top = int64_t(std::floor(s.y)) - 1 - m_reach;
    m_bottom = int64_t(std::ceil(s.y + s.height)) + 1 + m_reach;
    std::tie(m_flat_top, m_flat_bottom) = straight_rows(s);
    if (m_flat_top < m_flat_bottom && m_width > 0) {
        std::vector<uint16_t> mask(static_cast<size_t>(m_width)), spare(static_cast<size_t>(m_width));
        for (int64_t c = 0; c < m_width; ++c)
            mask[size_t(c)] = uint16_t(std::lround(
                rounded_box_coverage(s, double(m_left + c) + 0.5, double(m_flat_top) + 0.5) * 65535.0f));
        for (int pass = 0; pass < 3; ++pass) {
            box_pass_row(mask.data(), spare.data(), m_width, m_box);
            mask.swap(spare);
        }
        m_flat_row = std::move(mask);
    }
}

void Shadow::blur_rows(Canvas& canvas, int64_t begin, int64_t end, std::vector<uint16_t>& out) const
{
    int64_t const b = m_box;
    int64_t const first = begin - m_reach, rows = (end - begin) + 2 * m_reach;
    std::vector<uint16_t> a(size_t(rows * m_width));
    out.assign(size_t(rows * m_width), 0);
    Workers& workers = canvas.workers();
    // Coverage and the three passes along each row.
    workers.run(size_t((rows + rows_per_task - 1) / rows_per_task), [&](size_t task) {
        std::vector<uint16_t> spare(static_cast<size_t>(m_width));
        int64_t const k0 = int64_t(task) * rows_per_task, k1 = std::min(rows, k0 + rows_per_task);
        for (int64_t k = k0; k < k1; ++k) {
            uint16_t* row = a.data() + k * m_width;
            double const cy = double(first + k) + 0.5;
            if (cy < m_spec.shape.y - 1 || cy > m_spec.shape.y + m_spec.shape.height + 1)
                continue; // no coverage: zero stays zero through the passes
            for (int64_t c = 0; c < m_width; ++c)
                row[c] = uint16_t(
                    std::lround(rounded_box_coverage(m_spec.shape, double(m_left + c) + 0.5, cy) * 65535.0f));
            box_pass_row(row, spare.data(), m_width, m_box);
            box_pass_row(spare.data(), row, m_width, m_box);
            box_pass_row(row, spare.data(), m_width, m_box);
            std::copy(spare.begin(), spare.end(), row);
        }
    });
    // The three passes down the columns: a -> out -> a -> out, each dropping b rows at both ends.
    workers.run(size_t((m_width + columns_per_task - 1) / columns_per_task), [&](size_t task) {
        int64_t const c0 = int64_t(task) * columns_per_task, c1 = std::min(m_width, c0 + columns_per_task);
        box_pass_columns(a.data(), out.data(), m_width, rows - 2 * b, int(b), c0, c1);
        box_pass_columns(out.data(), a.data(), m_width, rows - 4 * b, int(b), c0, c1);
        box_pass_columns(a.data(), out.data(), m_width, rows - 6 * b, int(b), c0, c1);
    });
    out.resize(size_t((end - begin) * m_width));
}

void Shadow::composite_row(
    uint32_t* row, int64_t y, const uint16_t* values, int64_t x_begin, int64_t x_end) const
{
    Geometry const cut = geometry(m_spec.cutout);
    // Where the window covers a pixel fully its shadow is not seen: skip the inside of its straight rows.
    int64_t skip_begin = 0, skip_end = 0;
    double const cy = double(y) + 0.5;
    if (cut.r >= 0.5 && std::abs(cy - cut.cy) <= cut.half_h - cut.r) {
        skip_begin = int64_t(std::ceil(cut.cx - cut.half_w));
        skip_end = int64_t(std::floor(cut.cx + cut.half_w - 1)) + 1;
    }
    Color const c = m_spec.color;
    for (int64_t x = x_begin; x < x_end; ++x) {
        if (x >= skip_begin && x < skip_end) {
            x = skip_end - 1;
            continue;
        }
        uint16_t const value = values[x - m_left];
        if (value == 0)
            continue;
        float const uncovered = 1.0f - rounded_box_coverage(m_spec.cutout, double(x) + 0.5, cy);
        float const a = c.alpha * (float(value) / 65535.0f) * uncovered;
        if (!(a > 0))
            continue;
        uint32_t const p = row[x];
        float const keep = 1.0f - a;
        auto channel = [&](int shift, float source) {
            float const dst = float((p >> shift) & 0xFF);
            return uint32_t(std::lround(std::min(255.0f, source * a * 255.0f + dst * keep))) << shift;
        };
        row[x] = channel(24, 1.0f) | channel(16, c.red) | channel(8, c.green) | channel(0, c.blue);
    }
}

void Shadow::draw_rows(Canvas& canvas, int64_t row_begin, int64_t row_end) const
{
    int64_t const begin = std::max({ row_begin, m_top, int64_t(0) });
    int64_t const end = std::min({ row_end, m_bottom, int64_t(canvas.height()) });
    int64_t const x_begin = std::max<int64_t>(m_left, 0);
    int64_t const x_end = std::min<int64_t>(m_left + m_width, canvas.width());
    if (begin >= end || x_begin >= x_end || !(m_spec.color.alpha > 0))
        return;
    uint8_t* pixels = canvas.data();
    size_t const stride = canvas.stride();
    auto row_at = [&](int64_t y) { return reinterpret_cast<uint32_t*>(pixels + stride * size_t(y)); };

    // Rows whose blur reaches only straight rows are the blurred straight row; the others are blurred
    // from their own mask. Both give the same values there, so bands may split anywhere.
    int64_t const flat_begin = std::clamp(m_flat_top + m_reach, begin, end);
    int64_t const flat_end = std::clamp(m_flat_bottom - m_reach, flat_begin, end);
    Workers& workers = canvas.workers();
    auto composite = [&](int64_t first, int64_t last, auto values_of) {
        workers.run(size_t((last - first + rows_per_task - 1) / rows_per_task), [&](size_t task) {
            int64_t const y0 = first + int64_t(task) * rows_per_task, y1 = std::min(last, y0 + rows_per_task);
            for (int64_t y = y0; y < y1; ++y)
                composite_row(row_at(y), y, values_of(y), x_begin, x_end);
        });
    };
    std::vector<uint16_t> blurred;
    for (auto [segment_begin, segment_end] :
        { std::pair { begin, flat_begin }, std::pair { flat_end, end } }) {
        // In pieces, so that the buffers stay a few megabytes whatever range is asked for.
        for (int64_t first = segment_begin; first < segment_end; first += max_blurred_rows) {
            int64_t const last = std::min(segment_end, first + max_blurred_rows);
            blur_rows(canvas, first, last, blurred);
            composite(first, last, [&](int64_t y) { return blurred.data() + (y - first) * m_width; });
        }
    }
    if (flat_begin < flat_end)
        composite(flat_begin, flat_end, [&](int64_t) { return m_flat_row.data(); });
}

void Shadow::draw(Canvas& canvas, uint32_t band_rows) const
{
    band_rows = std::max<uint32_t>(1, band_rows);
    int64_t const begin = std::max<int64_t>(m_top, 0), end = std::min<int64_t>(m_bottom, canvas.height());
    for (int64_t y = begin; y < end; y += band_rows)
        draw_rows(canvas, y, std::min<int64_t>(end, y + band_rows));
}

} // namespace generator::canvas
