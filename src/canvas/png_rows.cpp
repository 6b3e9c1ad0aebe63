#include "canvas/png_rows.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace generator::canvas {

namespace {

    // [a][c]: the straight value of premultiplied c at alpha a, computed once with the exact formula
    // in double precision; a lookup per channel keeps the pass over the rows cheap.
    struct UnpremultiplyTable {
        std::array<std::array<uint8_t, 256>, 256> value;

        UnpremultiplyTable()
        {
            for (int c = 0; c < 256; ++c) {
                value[0][c] = 0;
                value[255][c] = uint8_t(c);
            }
            for (int a = 1; a < 255; ++a)
                for (int c = 0; c < 256; ++c) {
                    double const v = c / (a / 255.0) + 0.5;
                    value[a][c] = v >= 255 ? 255 : uint8_t(v);
                }
        }
    };

    const UnpremultiplyTable& unpremultiply_table()
    {
        static const UnpremultiplyTable table;
        return table;
    }

    inline void straight_pixel(const uint8_t* src, PixelLayout layout, uint8_t* out)
    {
        const auto& t = unpremultiply_table().value;
        if (layout == PixelLayout::CairoArgb32) {
            uint32_t word;
            std::memcpy(&word, src, 4);
            uint32_t const a = word >> 24;
            uint8_t const r = uint8_t(word >> 16), g = uint8_t(word >> 8), b = uint8_t(word);
            out[0] = t[a][r], out[1] = t[a][g], out[2] = t[a][b], out[3] = uint8_t(a);
        } else {
            uint8_t const a = src[3];
            out[0] = t[a][src[0]], out[1] = t[a][src[1]], out[2] = t[a][src[2]], out[3] = a;
        }
    }

    enum Type : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

    inline uint8_t paeth_predictor(int a, int b, int c)
    {
        int const pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }

    // Filtered byte i of the row (i >= 4: the pixel to the left exists).
    inline uint8_t filtered(Type type, const uint8_t* prev, const uint8_t* cur, size_t i)
    {
        int const a = i >= 4 ? cur[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
        switch (type) {
        case None:
            return cur[i];
        case Sub:
            return uint8_t(cur[i] - a);
        case Up:
            return uint8_t(cur[i] - b);
        case Average:
            return uint8_t(cur[i] - ((a + b) >> 1));
        case Paeth:
            return uint8_t(cur[i] - paeth_predictor(a, b, c));
        }
        return 0;
    }

#if defined(__SSE2__)
    inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

    // Paeth's predictor for 8 lanes of 16 bits.
    inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
    {
        __m128i const pa = abs16(_mm_sub_epi16(b, c));
        __m128i const pb = abs16(_mm_sub_epi16(a, c));
        __m128i const pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // pa <= pb && pa <= pc: a; else pb <= pc: b; else c.
        __m128i const take_a = _mm_andnot_si128(
            _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
        __m128i const take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
        __m128i const b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
        return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
    }

    // The five filtered forms of 16 bytes at i (i >= 4).
    inline void filtered16(const uint8_t* prev, const uint8_t* cur, size_t i, __m128i out[5])
    {
        __m128i const x = load(cur + i), a = load(cur + i - 4), b = load(prev + i), c = load(prev + i - 4);
        out[None] = x;
        out[Sub] = _mm_sub_epi8(x, a);
        out[Up] = _mm_sub_epi8(x, b);
        __m128i const rounded = _mm_avg_epu8(a, b); // (a + b + 1) >> 1
        __m128i const floor = _mm_sub_epi8(rounded, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        out[Average] = _mm_sub_epi8(x, floor);
        __m128i const zero = _mm_setzero_si128();
        __m128i const low
            = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        __m128i const high
            = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        out[Paeth] = _mm_sub_epi8(x, _mm_packus_epi16(low, high));
    }

    // Sum of the bytes' absolute values as signed bytes, in two 64-bit lanes.
    inline __m128i abs_sum(__m128i v)
    {
        __m128i const magnitude = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
        return _mm_sad_epu8(magnitude, _mm_setzero_si128());
    }
#endif

    inline unsigned magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

    Type choose(const uint8_t* prev, const uint8_t* cur, size_t row_bytes)
    {
        uint64_t sums[5] = { 0, 0, 0, 0, 0 };
        size_t i = 0;
        for (; i < 4 && i < row_bytes; ++i)
            for (int t = 0; t < 5; ++t)
                sums[t] += magnitude(filtered(Type(t), prev, cur, i));
#if defined(__SSE2__)
        __m128i acc[5] = { _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
            _mm_setzero_si128() };
        for (; i + 16 <= row_bytes; i += 16) {
            __m128i f[5];
            filtered16(prev, cur, i, f);
            for (int t = 0; t < 5; ++t)
                acc[t] = _mm_add_epi64(acc[t], abs_sum(f[t]));
        }
        for (int t = 0; t < 5; ++t) {
            uint64_t lanes[2];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc[t]);
            sums[t] += lanes[0] + lanes[1];
        }
#endif
        for (; i < row_bytes; ++i)
            for (int t = 0; t < 5; ++t)
                sums[t] += magnitude(filtered(Type(t), prev, cur, i));
        Type best = None;
        for (int t = 1; t < 5; ++t)
            if (sums[t] < sums[best])
                best = Type(t);
        return best;
    }

    void apply(Type type, const uint8_t* prev, const uint8_t* cur, size_t row_bytes, uint8_t* out)
    {
        size_t i = 0;
        for (; i < 4 && i < row_bytes; ++i)
            out[i] = filtered(type, prev, cur, i);
#if defined(__SSE2__)
        if (type == Up || type == Sub || type == None) {
            // The cheap ones without working out the others.
            const uint8_t* base = type == Up ? prev + i : cur + i - 4;
            for (; i + 16 <= row_bytes; i += 16, base += 16) {
                __m128i const x = load(cur + i);
                __m128i const v = type == None ? x : _mm_sub_epi8(x, load(base));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
            }
        } else {
            for (; i + 16 <= row_bytes; i += 16) {
                __m128i f[5];
                filtered16(prev, cur, i, f);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), f[type]);
            }
        }
#endif
        for (; i < row_bytes; ++i)
            out[i] = filtered(type, prev, cur, i);
    }

} // namespace

uint8_t unpremultiply(uint8_t c, uint8_t a) { return unpremultiply_table().value[a][c]; }

void straight_row(const uint8_t* src, uint32_t width, PixelLayout layout, uint8_t* out)
{
    uint32_t x = 0;
#if defined(__SSE2__)
    // Most pixels of a snapshot are opaque: four of them at a time are only reordered (Cairo's
    // words) or copied (RGBA bytes); the others go through the table.
    __m128i const alpha = _mm_set1_epi32(int(0xff000000u));
    __m128i const ga = _mm_set1_epi32(int(0xff00ff00u));
    for (; x + 4 <= width; x += 4) {
        size_t const at = size_t(x) * 4;
        __m128i v = load(src + at);
        // Both layouts hold alpha in the top byte of a little-endian word.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xffff) {
            if (layout == PixelLayout::CairoArgb32) {
                __m128i const rb = _mm_andnot_si128(ga, v); // swap R and B: B,G,R,A -> R,G,B,A
                v = _mm_or_si128(
                    _mm_and_si128(v, ga), _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
        } else {
            for (size_t k = 0; k < 16; k += 4)
                straight_pixel(src + at + k, layout, out + at + k);
        }
    }
#endif
    for (; x < width; ++x)
        straight_pixel(src + size_t(x) * 4, layout, out + size_t(x) * 4);
}

void filter_row(
    PngFilter filter, const uint8_t* previous, const uint8_t* current, size_t row_bytes, uint8_t* out)
{
    Type const type = filter == PngFilter::Up ? Up : choose(previous, current, row_bytes);
    out[0] = type;
    apply(type, previous, current, row_bytes, out + 1);
}

} // namespace generator::canvas
