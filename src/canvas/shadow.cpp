#include "canvas/shadow.h"

#include <memory>
#include <mutex>

#include <algorithm>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

    // Division by a box width d with a multiplication: exact for every sum of up to 65,535 x d
    // (q = x m / 2^47 with m = ceil(2^47 / d) errs by less than x d / 2^47 < 1 / d below the next
    // integer), and much cheaper than a division per value.
    struct Divider {
        uint64_t m;
        explicit Divider(uint32_t d)
            : m(((uint64_t(1) << 47) + d - 1) / d)
        {
        }
        uint32_t operator()(uint32_t x) const { return uint32_t((uint64_t(x) * m) >> 47); }
    };

    // One box pass along a row of n values, radius b, zero beyond both ends; rounded averages.
    void box_pass_row(const uint16_t* in, uint16_t* out, int64_t n, int b)
    {
        Divider const divide(uint32_t(2 * b + 1));
        uint32_t sum = 0;
        for (int64_t i = 0; i <= b && i < n; ++i)
            sum += in[i];
        for (int64_t i = 0; i < n; ++i) {
            out[i] = uint16_t(divide(sum + uint32_t(b)));
            if (i + b + 1 < n)
                sum += in[i + b + 1];
            if (i - b >= 0)
                sum -= in[i - b];
        }
    }

    // One box pass down columns [c0, c1) of rows of `width` values: out row k averages in rows
    // k .. k + 2b (in has out_rows + 2b rows). The first zero_head and the last zero_tail rows of
    // `in` are zero, and so are the output rows they alone reach, which are written without sums.
    void box_pass_columns(const uint16_t* in, uint16_t* out, int64_t width, int64_t out_rows, int b,
        int64_t c0, int64_t c1, int64_t zero_head, int64_t zero_tail)
    {
        Divider const divide(uint32_t(2 * b + 1));
        int64_t const n = c1 - c0;
        int64_t const k_begin = std::max<int64_t>(0, zero_head - 2 * b);
        int64_t const k_end = out_rows - std::max<int64_t>(0, zero_tail - 2 * b);
        // Written all the same, so that the buffers need no clearing beforehand.
        for (int64_t k = 0; k < out_rows; ++k) {
            if (k == k_begin)
                k = std::max(k_begin, k_end);
            if (k < out_rows)
                std::fill(out + k * width + c0, out + k * width + c1, uint16_t(0));
        }
        if (k_begin >= k_end)
            return;
        std::vector<uint32_t> sums(size_t(n), 0);
        uint32_t* sum = sums.data();
        for (int64_t k = k_begin; k < k_begin + 2 * b + 1; ++k) {
            const uint16_t* row = in + k * width + c0;
            for (int64_t c = 0; c < n; ++c)
                sum[c] += row[c];
        }
        for (int64_t k = k_begin; k < k_end; ++k) {
            uint16_t* target = out + k * width + c0;
            for (int64_t c = 0; c < n; ++c)
                target[c] = uint16_t(divide(sum[c] + uint32_t(b)));
            if (k + 1 < k_end) {
                const uint16_t* leaving = in + k * width + c0;
                const uint16_t* entering = in + (k + 2 * b + 1) * width + c0;
                for (int64_t c = 0; c < n; ++c)
                    sum[c] += uint32_t(entering[c]) - leaving[c];
            }
        }
    }

    constexpr int64_t kRowsPerTask = 16;
    constexpr int64_t kColumnsPerTask = 32;
    constexpr int64_t kMaxBlurredRows = 512;

    // A job on the helpers when there are some; on the calling thread alone inside a band, where
    // the canvas's helpers are busy with the stream and a job must not start another.
    template<typename Task> void run_tasks(Workers* workers, size_t count, Task&& task)
    {
        if (workers) {
            workers->run(count, task);
            return;
        }
        for (size_t i = 0; i < count; ++i)
            task(i);
    }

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

Shadow::Shadow(const ShadowLook& look)
    : m_look(look)
{
    double const blur = std::isfinite(look.blur) ? std::max(0.0, look.blur) : 0.0;
    // Three boxes of width w have the variance of a Gaussian of deviation blur / 2: 3 (w^2 - 1) / 12.
    m_box = int(std::lround((std::sqrt(blur * blur + 1) - 1) / 2));
    m_reach = 3 * m_box;
    const RoundedBox& s = look.shape;
    m_left = int64_t(std::floor(s.x)) - 1 - m_reach;
    m_width = int64_t(std::ceil(s.x + s.width)) + 1 + m_reach - m_left;
    m_top = int64_t(std::floor(s.y)) - 1 - m_reach;
    m_bottom = int64_t(std::ceil(s.y + s.height)) + 1 + m_reach;
    std::tie(m_flat_top, m_flat_bottom) = straight_rows(s);
    std::tie(m_flat_left, m_flat_right) = straight_rows(RoundedBox { s.y, s.x, s.height, s.width, s.radius });
    Color const c = look.color;
    m_alpha = uint32_t(std::lround(std::clamp(c.alpha, 0.0f, 1.0f) * 255.0f * 256.0f));
    m_alpha_of_value.resize(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        m_alpha_of_value[v] = uint8_t((uint64_t(m_alpha) * v + 65535 * 128) / (65535 * 256));
    // The colour premultiplied by each alpha, as a pixel word (A, R, G, B from the top byte).
    m_source.resize(256);
    for (uint32_t a = 0; a < 256; ++a) {
        auto premultiplied = [&](float channel) {
            return uint32_t(std::lround(std::clamp(channel, 0.0f, 1.0f) * float(a)));
        };
        m_source[a]
            = a << 24 | premultiplied(c.red) << 16 | premultiplied(c.green) << 8 | premultiplied(c.blue);
    }
    if (m_flat_top < m_flat_bottom && m_width > 0) {
        std::vector<uint16_t> mask(static_cast<size_t>(m_width)), spare(static_cast<size_t>(m_width));
        mask_row(mask.data(), m_left, m_width, double(m_flat_top) + 0.5);
        for (int pass = 0; pass < 3; ++pass) {
            box_pass_row(mask.data(), spare.data(), m_width, m_box);
            mask.swap(spare);
        }
        m_flat_row = std::move(mask);
        m_flat_alpha.resize(m_flat_row.size());
        for (size_t c = 0; c < m_flat_row.size(); ++c)
            m_flat_alpha[c] = m_alpha_of_value[m_flat_row[c]];
        auto first = std::find_if(m_flat_alpha.begin(), m_flat_alpha.end(), [](uint8_t a) { return a != 0; });
        auto last
            = std::find_if(m_flat_alpha.rbegin(), m_flat_alpha.rend(), [](uint8_t a) { return a != 0; });
        m_flat_inked_begin = m_left + (first - m_flat_alpha.begin());
        m_flat_inked_end = std::max(m_flat_inked_begin, m_left + m_width - (last - m_flat_alpha.rbegin()));
    }
}

void Shadow::blur_strips(Workers* workers, int64_t first, int64_t rows, const std::vector<Strip>& strips,
    std::vector<uint16_t>& out, int64_t out_stride) const
{
    int64_t const b = m_box;
    // Rows outside the shape are zero and stay zero along the row; straight rows are the blurred
    // straight row. Only the rows by the corners are blurred along the row here, each in a slot of
    // its own.
    enum Kind { Zero, Straight, Corner };
    auto kind = [&](int64_t k) {
        double const cy = double(first + k) + 0.5;
        if (cy < m_look.shape.y - 1 || cy > m_look.shape.y + m_look.shape.height + 1)
            return Zero;
        return first + k >= m_flat_top && first + k < m_flat_bottom ? Straight : Corner;
    };
    std::vector<int64_t> slot(size_t(rows), -1);
    int64_t corners = 0;
    for (int64_t k = 0; k < rows; ++k)
        if (kind(k) == Corner)
            slot[size_t(k)] = corners++;
    // Kept from earlier pieces and bands: every value read below is written first.
    std::vector<Scratch::Strip>& buffers = m_scratch.strips;
    if (buffers.size() < strips.size())
        buffers.resize(strips.size());
    for (size_t i = 0; i < strips.size(); ++i) {
        size_t const size = size_t(corners * (strips[i].c1 - strips[i].c0));
        if (buffers[i].a.size() < size)
            buffers[i].a.resize(size);
    }
    // Coverage and the three passes along each corner row, two rows a task. Beyond a strip's ends
    // the row is taken as zero, which is right at the box's own edges; at an inner end the columns
    // kept lie a reach away.
    std::vector<std::pair<size_t, int64_t>> row_tasks; // strip, first row
    for (size_t i = 0; i < strips.size(); ++i)
        for (int64_t k = 0; k < rows; ++k)
            if (kind(k) == Corner && (k == 0 || kind(k - 1) != Corner || (slot[size_t(k)] % 2) == 0))
                row_tasks.push_back({ i, k });
    run_tasks(workers, row_tasks.size(), [&](size_t task) {
        auto [i, k0] = row_tasks[task];
        const Strip& strip = strips[i];
        int64_t const width = strip.c1 - strip.c0;
        std::vector<uint16_t> spare(static_cast<size_t>(width));
        for (int64_t k = k0; k < rows && kind(k) == Corner && (k == k0 || slot[size_t(k)] % 2 != 0); ++k) {
            uint16_t* row = buffers[i].a.data() + slot[size_t(k)] * width;
            mask_row(row, m_left + strip.c0, width, double(first + k) + 0.5);
            box_pass_row(row, spare.data(), width, m_box);
            box_pass_row(spare.data(), row, width, m_box);
            box_pass_row(row, spare.data(), width, m_box);
            std::copy(spare.begin(), spare.end(), row);
        }
    });
    // Rows above and below the shape are zero, and so is what they alone reach.
    int64_t zero_head = 0, zero_tail = 0;
    while (zero_head < rows && kind(zero_head) == Zero)
        ++zero_head;
    while (zero_tail < rows - zero_head && kind(rows - 1 - zero_tail) == Zero)
        ++zero_tail;
    // The three passes down the columns, each dropping b rows at both ends, a few columns a task in
    // buffers of the task's own, small enough to stay in the cache.
    std::vector<std::pair<size_t, int64_t>> column_tasks; // strip, first column
    for (size_t i = 0; i < strips.size(); ++i)
        for (int64_t c = 0; c < strips[i].c1 - strips[i].c0; c += kColumnsPerTask)
            column_tasks.push_back({ i, c });
    run_tasks(workers, column_tasks.size(), [&](size_t task) {
        auto [i, s0] = column_tasks[task];
        const Strip& strip = strips[i];
        int64_t const width = strip.c1 - strip.c0, s1 = std::min(width, s0 + kColumnsPerTask), n = s1 - s0;
        std::vector<uint16_t> p(size_t(rows * n)), q(size_t(rows * n));
        for (int64_t k = 0; k < rows; ++k) {
            auto target = p.begin() + k * n;
            switch (kind(k)) {
            case Zero:
                std::fill(target, target + n, uint16_t(0));
                break;
            case Straight:
                std::copy(m_flat_row.begin() + strip.c0 + s0, m_flat_row.begin() + strip.c0 + s1, target);
                break;
            case Corner: {
                const uint16_t* row = buffers[i].a.data() + slot[size_t(k)] * width;
                std::copy(row + s0, row + s1, target);
            }
            }
        }
        int64_t head = zero_head, tail = zero_tail;
        box_pass_columns(p.data(), q.data(), n, rows - 2 * b, int(b), 0, n, head, tail);
        head = std::max<int64_t>(0, head - 2 * b), tail = std::max<int64_t>(0, tail - 2 * b);
        box_pass_columns(q.data(), p.data(), n, rows - 4 * b, int(b), 0, n, head, tail);
        head = std::max<int64_t>(0, head - 2 * b), tail = std::max<int64_t>(0, tail - 2 * b);
        box_pass_columns(p.data(), q.data(), n, rows - 6 * b, int(b), 0, n, head, tail);
        // This task's share of the kept columns, into the rows wanted.
        int64_t const k0 = std::max(s0, strip.keep0 - strip.c0), k1 = std::min(s1, strip.keep1 - strip.c0);
        for (int64_t k = 0; k0 < k1 && k < rows - 6 * b; ++k)
            std::copy(q.begin() + k * n + (k0 - s0), q.begin() + k * n + (k1 - s0),
                out.begin() + k * out_stride + strip.out_at + (strip.c0 + k0 - strip.keep0));
    });
}

std::pair<int64_t, int64_t> Shadow::uniform_columns() const
{
    int64_t const mid0 = m_flat_left + m_reach - m_left, mid1 = m_flat_right - m_reach - m_left;
    return mid0 < mid1 ? std::pair { mid0, mid1 } : std::pair { m_width, m_width };
}

void Shadow::blur_rows(Workers* workers, int64_t begin, int64_t end, std::vector<uint16_t>& out,
    std::vector<uint16_t>& uniform) const
{
    int64_t const first = begin - m_reach, rows = (end - begin) + 2 * m_reach;
    // Columns whose blur reaches only the shape's flat columns (between its corner circles) hold the
    // blur of one column, down the rows: the full blur is needed only in the strips at both ends,
    // whose kept columns make up a row of `out`. Every value of it is written below, so a buffer
    // kept from an earlier piece is not cleared.
    auto [mid0, mid1] = uniform_columns();
    int64_t const stride = mid0 + (m_width - mid1);
    if (out.size() < size_t((end - begin) * stride))
        out.resize(size_t((end - begin) * stride));
    uniform.assign(size_t(end - begin), 0);
    if (mid0 >= mid1) {
        blur_strips(workers, first, rows, { Strip { 0, m_width, 0, m_width, 0 } }, out, stride);
        return;
    }
    blur_strips(workers, first, rows,
        { Strip { 0, std::min(m_width, mid0 + m_reach), 0, mid0, 0 },
            Strip { std::max<int64_t>(0, mid1 - m_reach), m_width, mid1, m_width, mid0 } },
        out, stride);
    std::vector<uint16_t> column(static_cast<size_t>(rows)), spare(static_cast<size_t>(rows));
    double const cx = double(m_flat_left) + 0.5;
    for (int64_t k = 0; k < rows; ++k)
        column[size_t(k)] = coverage_value(cx, double(first + k) + 0.5);
    for (int pass = 0; pass < 3; ++pass) {
        box_pass_row(column.data(), spare.data(), rows, m_box);
        column.swap(spare);
    }
    // The passes above keep all rows with zero beyond them; only rows a reach inside are right.
    for (int64_t k = 0; k < end - begin; ++k)
        uniform[size_t(k)] = column[size_t(k + m_reach)];
}

uint16_t Shadow::coverage_value(double cx, double cy) const
{
    return uint16_t(std::lround(rounded_box_coverage(m_look.shape, cx, cy) * 65535.0f));
}

void Shadow::mask_row(uint16_t* row, int64_t x0, int64_t n, double cy) const
{
    // Between the corner circles the coverage depends on the row alone, and a pixel whose centre
    // lies half a pixel beyond the box is not covered: only the columns at the box's left and
    // right edges need the coverage of their own.
    if (m_flat_left < m_flat_right) {
        Geometry const g = geometry(m_look.shape);
        int64_t const outside_left
            = int64_t(std::floor(g.cx - g.half_w - 1)); // centre half a pixel out or more
        int64_t const outside_right = int64_t(std::ceil(g.cx + g.half_w));
        uint16_t const middle = coverage_value(double(m_flat_left) + 0.5, cy);
        for (int64_t c = 0; c < n; ++c) {
            int64_t const x = x0 + c;
            if (x <= outside_left || x >= outside_right)
                row[c] = 0;
            else if (x >= m_flat_left && x < m_flat_right)
                row[c] = middle;
            else
                row[c] = coverage_value(double(x) + 0.5, cy);
        }
        return;
    }
    for (int64_t c = 0; c < n; ++c)
        row[c] = coverage_value(double(x0 + c) + 0.5, cy);
}

namespace {

    // dst x (255 - alpha) / 255 on all four bytes of a premultiplied pixel at once, rounded.
    uint32_t fade(uint32_t pixel, uint32_t keep)
    {
        uint32_t rb = (pixel & 0x00FF00FF) * keep + 0x00800080;
        rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
        uint32_t ag = ((pixel >> 8) & 0x00FF00FF) * keep + 0x00800080;
        ag = ((ag + ((ag >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
        return rb | (ag << 8);
    }

#ifdef __SSE2__
    // fade() and the source added for four pixels at once: the same sums in 16-bit lanes.
    inline void blend4(uint32_t* pixels, __m128i sources, __m128i keep_low, __m128i keep_high)
    {
        __m128i const zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
        __m128i const p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        __m128i low = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), keep_low), half);
        __m128i high = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), keep_high), half);
        low = _mm_srli_epi16(_mm_add_epi16(low, _mm_srli_epi16(low, 8)), 8);
        high = _mm_srli_epi16(_mm_add_epi16(high, _mm_srli_epi16(high, 8)), 8);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(pixels), _mm_add_epi8(_mm_packus_epi16(low, high), sources));
    }
#endif

} // namespace

void Shadow::composite_span(uint32_t* row, const Values& values, int64_t x_begin, int64_t x_end) const
{
    int64_t const u0 = std::clamp(values.uniform_begin, x_begin, x_end);
    int64_t const u1 = std::clamp(values.uniform_end, u0, x_end);
    // No branch: alpha 0 adds nothing and keeps the pixel exactly.
    auto varying = [&](int64_t from, int64_t to) {
        int64_t x = from;
#ifdef __SSE2__
        for (; x + 4 <= to; x += 4) {
            const uint8_t* a = values.alphas + (x - m_left);
            blend4(row + x,
                _mm_set_epi32(
                    int(m_source[a[3]]), int(m_source[a[2]]), int(m_source[a[1]]), int(m_source[a[0]])),
                _mm_set_epi16(short(255 - a[1]), short(255 - a[1]), short(255 - a[1]), short(255 - a[1]),
                    short(255 - a[0]), short(255 - a[0]), short(255 - a[0]), short(255 - a[0])),
                _mm_set_epi16(short(255 - a[3]), short(255 - a[3]), short(255 - a[3]), short(255 - a[3]),
                    short(255 - a[2]), short(255 - a[2]), short(255 - a[2]), short(255 - a[2])));
        }
#endif
        for (; x < to; ++x) {
            uint32_t const alpha = values.alphas[x - m_left];
            row[x] = m_source[alpha] + fade(row[x], 255 - alpha);
        }
    };
    varying(x_begin, u0);
    if (u0 < u1) {
        uint32_t const alpha = m_alpha_of_value[values.uniform_value];
        uint32_t const source = m_source[alpha], keep = 255 - alpha;
        int64_t x = u0;
#ifdef __SSE2__
        __m128i const sources = _mm_set1_epi32(int(source)), keeps = _mm_set1_epi16(short(keep));
        for (; x + 4 <= u1; x += 4)
            blend4(row + x, sources, keeps, keeps);
#endif
        for (; x < u1; ++x)
            row[x] = source + fade(row[x], keep);
    }
    varying(u1, x_end);
}

void Shadow::composite_row(
    uint32_t* row, int64_t y, const Values& values, int64_t x_begin, int64_t x_end) const
{
    Geometry const cut = geometry(m_look.cutout);
    double const cy = double(y) + 0.5;
    if (!(std::abs(cy - cut.cy) < cut.half_h + 0.5)) { // the window covers nothing of this row
        composite_span(row, values, x_begin, x_end);
        return;
    }
    // Columns whose centres lie half a pixel or more beyond the window's box are not covered by
    // it; those it covers fully (within its straight rows, or between its corner circles) show no
    // shadow and are skipped; the rest are weighted by what the window leaves uncovered.
    int64_t const cut_begin = std::clamp(int64_t(std::floor(cut.cx - cut.half_w - 1)) + 1, x_begin, x_end);
    int64_t const cut_end = std::clamp(int64_t(std::ceil(cut.cx + cut.half_w)), cut_begin, x_end);
    int64_t skip_begin = cut_end, skip_end = cut_end;
    if (cut.r >= 0.5 && std::abs(cy - cut.cy) <= cut.half_h - 0.5) {
        double const inset = std::abs(cy - cut.cy) <= cut.half_h - cut.r ? 0.5 : cut.r;
        skip_begin = std::clamp(int64_t(std::ceil(cut.cx - cut.half_w + inset - 0.5)), cut_begin, cut_end);
        skip_end
            = std::clamp(int64_t(std::floor(cut.cx + cut.half_w - inset - 0.5)) + 1, skip_begin, cut_end);
    }
    composite_span(row, values, x_begin, cut_begin);
    auto partly_covered = [&](int64_t from, int64_t to) {
        for (int64_t x = from; x < to; ++x) {
            uint32_t const value = values.at(x, m_left);
            if (value == 0)
                continue;
            float const uncovered = 1.0f - rounded_box_coverage(m_look.cutout, double(x) + 0.5, cy);
            auto const alpha = uint32_t(std::lround(double(m_alpha) * value * uncovered / (65535.0 * 256.0)));
            if (alpha != 0)
                row[x] = m_source[alpha] + fade(row[x], 255 - alpha);
        }
    };
    partly_covered(cut_begin, skip_begin);
    partly_covered(skip_end, cut_end);
    composite_span(row, values, cut_end, x_end);
}

void Shadow::draw_rows(Canvas& canvas, int64_t row_begin, int64_t row_end) const
{
    int64_t const begin = std::max({ row_begin, m_top, int64_t(0) });
    int64_t const end = std::min({ row_end, m_bottom, int64_t(canvas.height()) });
    if (begin >= end || m_alpha == 0)
        return;
    // The drawing is kept and runs band by band, after what was drawn before it, on whichever
    // threads draw the bands: it owns its copies, one for each band drawn at once (a Shadow keeps
    // its blur's buffers from band to band).
    struct Copies {
        explicit Copies(const Shadow& shadow)
            : original(shadow)
        {
        }
        Shadow original;
        std::mutex mutex;
        std::vector<std::unique_ptr<Shadow>> spare;
    };
    auto copies = std::make_shared<Copies>(*this);
    uint32_t const width = canvas.width(), height = canvas.height();
    canvas.write_rows(uint32_t(begin), uint32_t(end),
        [copies, width, height](uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride) {
            std::unique_ptr<Shadow> shadow;
            {
                std::lock_guard lock(copies->mutex);
                if (!copies->spare.empty()) {
                    shadow = std::move(copies->spare.back());
                    copies->spare.pop_back();
                }
            }
            if (!shadow)
                shadow = std::make_unique<Shadow>(copies->original);
            shadow->draw_rows_into(RowTarget { pixels, stride, first_row, width, height, nullptr }, first_row,
                int64_t(first_row) + rows);
            std::lock_guard lock(copies->mutex);
            copies->spare.push_back(std::move(shadow));
        });
}

void Shadow::draw_rows_into(const RowTarget& target, int64_t row_begin, int64_t row_end) const
{
    int64_t const begin = std::max({ row_begin, m_top, int64_t(0) });
    int64_t const end = std::min({ row_end, m_bottom, int64_t(target.height) });
    int64_t const x_begin = std::max<int64_t>(m_left, 0);
    int64_t const x_end = std::min<int64_t>(m_left + m_width, target.width);
    if (begin >= end || x_begin >= x_end || m_alpha == 0)
        return;
    auto row_at = [&](int64_t y) {
        return reinterpret_cast<uint32_t*>(
            target.pixels + target.stride * size_t(y - int64_t(target.first_row)));
    };
    Workers* workers = target.workers;

    // Rows whose blur reaches only straight rows are the blurred straight row; the others are blurred
    // from their own mask. Both give the same values there, so bands may split anywhere.
    int64_t const flat_begin = std::clamp(m_flat_top + m_reach, begin, end);
    int64_t const flat_end = std::clamp(m_flat_bottom - m_reach, flat_begin, end);
    // Columns a reach inside the shape's flat columns hold one value along a row.
    auto const [mid0, mid1] = uniform_columns();
    int64_t const uniform_begin = m_left + mid0, uniform_end = m_left + mid1;
    int64_t const values_per_row = mid0 + (m_width - mid1);
    auto composite = [&](int64_t first, int64_t last, const std::vector<uint16_t>* blurred,
                         const std::vector<uint16_t>* uniform) {
        // Rows beside the window touch a few hundred pixels, rows above and below it thousands.
        int64_t const per_task = blurred ? 4 : kRowsPerTask;
        run_tasks(workers, size_t((last - first + per_task - 1) / per_task), [&](size_t task) {
            int64_t const y0 = first + int64_t(task) * per_task, y1 = std::min(last, y0 + per_task);
            std::vector<uint8_t> alphas;
            for (int64_t y = y0; y < y1; ++y) {
                if (!blurred) {
                    composite_row(row_at(y), y, Values { m_flat_row.data(), m_flat_alpha.data(), 0, 0, 0 },
                        std::max(x_begin, m_flat_inked_begin), std::min(x_end, m_flat_inked_end));
                    continue;
                }
                Values values { blurred->data() + (y - first) * values_per_row, nullptr, uniform_begin,
                    uniform_end, (*uniform)[size_t(y - first)] };
                alphas.resize(size_t(m_width));
                auto convert = [&](int64_t from, int64_t to) {
                    for (int64_t x = from; x < to; ++x)
                        alphas[size_t(x - m_left)] = m_alpha_of_value[values.at(x, m_left)];
                };
                if (uniform_begin < uniform_end) {
                    convert(x_begin, std::clamp(uniform_begin, x_begin, x_end));
                    convert(std::clamp(uniform_end, x_begin, x_end), x_end);
                } else {
                    convert(x_begin, x_end);
                }
                values.alphas = alphas.data();
                // Only the columns between the first and the last with some alpha are touched.
                bool const uniform = uniform_begin < uniform_end;
                uint32_t const uniform_alpha = uniform ? m_alpha_of_value[values.uniform_value] : 0;
                auto inked = [&](int64_t x) {
                    return uniform && x >= uniform_begin && x < uniform_end ? uniform_alpha != 0
                                                                            : alphas[size_t(x - m_left)] != 0;
                };
                int64_t lo = x_begin, hi = x_end;
                while (lo < hi && !inked(lo))
                    lo = uniform && lo >= uniform_begin && lo < uniform_end && uniform_alpha == 0
                        ? uniform_end
                        : lo + 1;
                while (hi > lo && !inked(hi - 1))
                    hi = uniform && hi > uniform_begin && hi <= uniform_end && uniform_alpha == 0
                        ? uniform_begin
                        : hi - 1;
                if (lo < hi)
                    composite_row(row_at(y), y, values, lo, hi);
            }
        });
    };
    std::vector<uint16_t>& blurred = m_scratch.blurred;
    std::vector<uint16_t>& uniform = m_scratch.uniform;
    for (auto [segment_begin, segment_end] :
        { std::pair { begin, flat_begin }, std::pair { flat_end, end } }) {
        // In pieces, so that the buffers stay a few megabytes whatever range is asked for.
        for (int64_t first = segment_begin; first < segment_end; first += kMaxBlurredRows) {
            int64_t const last = std::min(segment_end, first + kMaxBlurredRows);
            blur_rows(workers, first, last, blurred, uniform);
            composite(first, last, &blurred, &uniform);
        }
    }
    if (flat_begin < flat_end)
        composite(flat_begin, flat_end, nullptr, nullptr);
}

std::vector<uint16_t> Shadow::blurred(Canvas& canvas, int64_t begin, int64_t end) const
{
    std::vector<uint16_t> all;
    std::vector<uint16_t> rows, uniform;
    auto const [mid0, mid1] = uniform_columns();
    for (int64_t y = begin; y < end; ++y) {
        if (y >= m_flat_top + m_reach && y < m_flat_bottom - m_reach) {
            all.insert(all.end(), m_flat_row.begin(), m_flat_row.end());
            continue;
        }
        blur_rows(&canvas.workers(), y, y + 1, rows, uniform);
        Values const values { rows.data(), nullptr, m_left + mid0, m_left + mid1, uniform[0] };
        for (int64_t x = m_left; x < m_left + m_width; ++x)
            all.push_back(values.at(x, m_left));
    }
    return all;
}

void Shadow::draw(Canvas& canvas, uint32_t band_rows) const
{
    band_rows = std::max<uint32_t>(1, band_rows);
    int64_t const begin = std::max<int64_t>(m_top, 0), end = std::min<int64_t>(m_bottom, canvas.height());
    for (int64_t y = begin; y < end; y += band_rows)
        draw_rows(canvas, y, std::min<int64_t>(end, y + band_rows));
}

} // namespace generator::canvas
