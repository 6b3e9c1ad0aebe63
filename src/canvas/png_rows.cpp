/*
 * Turns premultiplied pixel rows into PNG scanlines, a filter type byte followed by filtered
 * straight R, G, B, A bytes. There are two routes: straight_row on each row and then filter_row on
 * the pair, or up_filtered_row, which unpremultiplies and applies Up in one pass. Both routes take
 * pixels that are not opaque through one lookup table, while opaque ones are merely copied or
 * reordered. The vector loops handle whole blocks and scalar code finishes the row, so the two
 * must agree byte for byte. The state kept between calls is the table and the kernel choice, each
 * set up on first use.
 */
#include "canvas/png_rows.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Depends on the architecture alone, not on compiler flags: the AVX2 function carries its own
// target attribute and is selected at run time.
#define GENERATOR_HAVE_AVX2_KERNEL 1
#endif

namespace generator::canvas {

namespace {

    // [a][c]: the straight value of premultiplied c at alpha a, computed once with the exact formula
    // in double precision; a lookup per channel keeps the pass over the rows cheap.
    struct UnpremultiplyTable {
        // Alpha comes first, so the three colour lookups of a pixel stay within one 256-byte row.
        std::array<std::array<uint8_t, 256>, 256> value;

        UnpremultiplyTable()
        {
            // These two alphas stay out of the formula: 0 would divide by zero, and 255 must
            // return c unchanged because the vector paths skip the table for opaque pixels.
            for (int c = 0; c < 256; ++c) {
                value[0][c] = 0;
                value[255][c] = uint8_t(c);
            }
            for (int a = 1; a < 255; ++a)
                for (int c = 0; c < 256; ++c) {
                    // At a = 128, c = 100 gives 199.2 + 0.5, stored as 199. A c above its alpha is
                    // not valid premultiplied data but still has an entry: c = 200 gives about
                    // 398, clamped to 255 before the cast could go out of range.
                    double const v = c / (a / 255.0) + 0.5;
                    value[a][c] = v >= 255 ? 255 : uint8_t(v);
                }
        }
    };

    const UnpremultiplyTable& unpremultiply_table()
    {
        // Initialisation of a local static is thread-safe, so several threads may make the first
        // call at once.
        static const UnpremultiplyTable table;
        return table;
    }

    inline void straight_pixel(const uint8_t* src, PixelLayout layout, uint8_t* out)
    {
        const auto& t = unpremultiply_table().value;
        if (layout == PixelLayout::CairoArgb32) {
            // Copied rather than cast, so src needs no alignment. Shifting the native word finds
            // the channels whatever the machine's byte order.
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

    // The values are the filter type bytes stored in the file, and they also index the sums and
    // the filtered forms below, so they cannot be renumbered.
    enum Type : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

    inline uint8_t paeth_predictor(int a, int b, int c)
    {
        // With p = a + b - c these are the distances of p from a, b and c. For a = 10, b = 20, c =
        // 15 they are 5, 5 and 0, so c is chosen. Ties go to a, then b, an order the decoder must
        // share.
        int const pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }

    // Filtered byte i of the row (i >= 4: the pixel to the left exists).
    inline uint8_t filtered(Type type, const uint8_t* prev, const uint8_t* cur, size_t i)
    {
        // Neighbours are unfiltered bytes of the same channel, four bytes apart. Left of the first
        // pixel they count as zero; prev is read without a null check. The differences below wrap
        // modulo 256, so 5 - 250 is stored as 11.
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

    // SSE2 has no 16-bit absolute value. The larger of v and -v serves, as the lanes here stay
    // within -510..510 and negation cannot overflow.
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
        // Reads bytes i - 4 to i + 15 of both rows, so the caller must also ensure i + 16 <=
        // row_bytes.
        __m128i const x = load(cur + i), a = load(cur + i - 4), b = load(prev + i), c = load(prev + i - 4);
        out[None] = x;
        out[Sub] = _mm_sub_epi8(x, a);
        out[Up] = _mm_sub_epi8(x, b);
        __m128i const rounded = _mm_avg_epu8(a, b); // (a + b + 1) >> 1
        // The filter needs the average rounded down, but the instruction rounds up. An odd sum
        // shows in the low bit of a ^ b: for 5 and 8 the average is 7, the bit is 1, and 6
        // remains.
        __m128i const floor = _mm_sub_epi8(rounded, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        out[Average] = _mm_sub_epi8(x, floor);
        __m128i const zero = _mm_setzero_si128();
        // Widened to 16 bits because a + b - 2c does not fit a byte. Packing back loses nothing,
        // since the predictor is one of the three input bytes.
        __m128i const low
            = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        __m128i const high
            = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        out[Paeth] = _mm_sub_epi8(x, _mm_packus_epi16(low, high));
    }

    // Sum of the bytes' absolute values as signed bytes, in two 64-bit lanes.
    inline __m128i abs_sum(__m128i v)
    {
        // The unsigned minimum of v and -v is the magnitude: 0xF0 gives 16 and 0x80 stays 128,
        // matching the scalar magnitude() whose results go into the same sums.
        __m128i const magnitude = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
        return _mm_sad_epu8(magnitude, _mm_setzero_si128());
    }
#endif

    inline unsigned magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

    Type choose(const uint8_t* prev, const uint8_t* cur, size_t row_bytes)
    {
        uint64_t sums[5] = { 0, 0, 0, 0, 0 };
        size_t i = 0;
        // The first pixel is done by itself because it has no left neighbour; it also brings i to
        // 4, where filtered16 may start.
        for (; i < 4 && i < row_bytes; ++i)
            for (int t = 0; t < 5; ++t)
                sums[t] += magnitude(filtered(Type(t), prev, cur, i));
#if defined(__SSE2__)
        __m128i acc[5] = { _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
            _mm_setzero_si128() };
        // Each SAD lane adds at most 8 x 128 per block, so the 64-bit accumulators cannot overflow
        // for any real row.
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
        // The strict comparison keeps the lower type on a tie: a zero row under a zero row has
        // five sums of 0 and gets None.
        for (int t = 1; t < 5; ++t)
            if (sums[t] < sums[best])
                best = Type(t);
        return best;
    }

    // out must not overlap cur or prev, as later bytes still need the unfiltered neighbours.
    void apply(Type type, const uint8_t* prev, const uint8_t* cur, size_t row_bytes, uint8_t* out)
    {
        size_t i = 0;
        for (; i < 4 && i < row_bytes; ++i)
            out[i] = filtered(type, prev, cur, i);
#if defined(__SSE2__)
        if (type == Up || type == Sub || type == None) {
            // The cheap ones without working out the others.
            const uint8_t* base = type == Up ? prev + i : cur + i - 4;
            // base advances with i, pointing at the row above for Up and at the pixel to the left
            // for Sub, so one subtraction serves both. None never loads it.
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

    // The straight difference of one pixel from the one above it (Up), through the table.
    inline void straight_difference(
        const uint8_t* above, const uint8_t* cur, PixelLayout layout, uint8_t* out)
    {
        // Equal premultiplied pixels have equal straight values, so the table can be skipped.
        if (std::memcmp(above, cur, 4) == 0) {
            std::memset(out, 0, 4);
            return;
        }
        uint8_t a[4], c[4];
        straight_pixel(above, layout, a);
        straight_pixel(cur, layout, c);
        // Both pixels must be made straight before subtracting, because unpremultiplying is not
        // linear once rounded and the two alphas may differ.
        for (int k = 0; k < 4; ++k)
            out[k] = uint8_t(c[k] - a[k]);
    }

    // Pixels [from, width) of the Up row, one at a time; true when their bytes are all zero.
    bool up_pixels(const uint8_t* above, const uint8_t* cur, uint32_t from, uint32_t width,
        PixelLayout layout, uint8_t* out)
    {
        // Collects the bits of the output bytes. An empty range returns true, which leaves the
        // verdict to the vector part of the row.
        uint8_t any = 0;
        for (size_t at = size_t(from) * 4; at < size_t(width) * 4; at += 4) {
            straight_difference(above + at, cur + at, layout, out + at);
            any |= out[at] | out[at + 1] | out[at + 2] | out[at + 3];
        }
        return any == 0;
    }

#if defined(__SSE2__)
    // B, G, R, A -> R, G, B, A in each 32-bit word.
    inline __m128i swap_red_blue(__m128i v)
    {
        // Green and alpha stay put while red and blue trade places by 16-bit shifts: 0xAABBCCDD
        // becomes 0xAADDCCBB.
        __m128i const ga = _mm_set1_epi32(int(0xff00ff00u));
        __m128i const rb = _mm_andnot_si128(ga, v);
        return _mm_or_si128(
            _mm_and_si128(v, ga), _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
    }

    template<PixelLayout layout>
    bool up_row_sse2(const uint8_t* above, const uint8_t* cur, uint32_t width, uint8_t* out)
    {
        __m128i const alpha = _mm_set1_epi32(int(0xff000000u));
        __m128i any = _mm_setzero_si128();
        uint32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            size_t const at = size_t(x) * 4;
            __m128i const c = load(cur + at), a = load(above + at);
            __m128i d;
            // The AND of both rows' alphas is 255 only where both are. One pixel that fails sends
            // the whole block on to the tests below.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_and_si128(c, a), alpha), alpha))
                == 0xffff) {
                // Both opaque: the straight bytes are the premultiplied ones reordered.
                d = _mm_sub_epi8(c, a);
                // Reordering after the subtraction gives the same bytes as before it, since each
                // byte is subtracted independently.
                if constexpr (layout == PixelLayout::CairoArgb32)
                    d = swap_red_blue(d);
            } else if (_mm_movemask_epi8(_mm_cmpeq_epi8(c, a)) == 0xffff) {
                // Catches repeated blocks with translucent or fully transparent pixels, which the
                // opaque test rejects.
                d = _mm_setzero_si128();
            } else {
                alignas(16) uint8_t bytes[16];
                for (size_t k = 0; k < 16; k += 4)
                    straight_difference(above + at + k, cur + at + k, layout, bytes + k);
                d = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), d);
            any = _mm_or_si128(any, d);
        }
        bool const zero = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff;
        // up_pixels must stay on the left of &&: it also writes the last width % 4 pixels, and
        // short-circuiting on zero would leave them unwritten.
        return up_pixels(above, cur, x, width, layout, out) && zero;
    }
#endif

#if defined(GENERATOR_HAVE_AVX2_KERNEL)
    // The same pass eight pixels at a time; only called where the processor has AVX2.
    template<PixelLayout layout>
    __attribute__((target("avx2"))) bool up_row_avx2(
        const uint8_t* above, const uint8_t* cur, uint32_t width, uint8_t* out)
    {
        __m256i const alpha = _mm256_set1_epi32(int(0xff000000u));
        // The shuffle works within each 128-bit half, so the pattern appears twice.
        __m256i const swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0,
            3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        __m256i any = _mm256_setzero_si256();
        uint32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            size_t const at = size_t(x) * 4;
            __m256i const c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + at));
            __m256i const a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + at));
            __m256i d;
            // All 32 mask bits set read as -1 in a signed int.
            if (_mm256_movemask_epi8(
                    _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_and_si256(c, a), alpha), alpha))
                == -1) {
                d = _mm256_sub_epi8(c, a);
                if constexpr (layout == PixelLayout::CairoArgb32)
                    d = _mm256_shuffle_epi8(d, swap);
            } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, a)) == -1) {
                d = _mm256_setzero_si256();
            } else {
                alignas(32) uint8_t bytes[32];
                for (size_t k = 0; k < 32; k += 4)
                    straight_difference(above + at + k, cur + at + k, layout, bytes + k);
                d = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), d);
            any = _mm256_or_si256(any, d);
        }
        bool const zero = _mm256_testz_si256(any, any) != 0;
        // As in the SSE2 pass, the call comes first because it writes the remaining pixels, here
        // up to seven.
        return up_pixels(above, cur, x, width, layout, out) && zero;
    }
#endif

    template<PixelLayout layout>
    bool up_row(const uint8_t* above, const uint8_t* cur, uint32_t width, uint8_t* out, RowKernel kernel)
    {
#if defined(GENERATOR_HAVE_AVX2_KERNEL)
        if (kernel == RowKernel::Avx2)
            return up_row_avx2<layout>(above, cur, width, out);
#else
        (void)kernel;
#endif
#if defined(__SSE2__)
        return up_row_sse2<layout>(above, cur, width, out);
#else
        return up_pixels(above, cur, 0, width, layout, out);
#endif
    }

} // namespace

bool row_kernel_available(RowKernel kernel)
{
    if (kernel == RowKernel::Baseline)
        return true;
#if defined(GENERATOR_HAVE_AVX2_KERNEL)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

RowKernel fastest_row_kernel()
{
    // Kept in a static because this function is the default argument of up_filtered_row and so
    // runs on each call that names no kernel.
    static const RowKernel kernel
        = row_kernel_available(RowKernel::Avx2) ? RowKernel::Avx2 : RowKernel::Baseline;
    return kernel;
}

bool up_filtered_row(const uint8_t* above, const uint8_t* current, uint32_t width, PixelLayout layout,
    uint8_t* out, RowKernel kernel)
{
    out[0] = Up;
    if (!above) {
        // The row above the picture is zeros: the filtered row is the straight row itself.
        straight_row(current, width, layout, out + 1);
        // straight_row does not report zeros, so the bytes are scanned here. A first row of fully
        // transparent pixels returns true.
        return std::all_of(out + 1, out + 1 + size_t(width) * 4, [](uint8_t b) { return b == 0; });
    }
    // A caller may name Avx2 explicitly; falling back avoids running instructions the processor
    // lacks.
    if (!row_kernel_available(kernel))
        kernel = RowKernel::Baseline;
    return layout == PixelLayout::CairoArgb32
        ? up_row<PixelLayout::CairoArgb32>(above, current, width, out + 1, kernel)
        : up_row<PixelLayout::RgbaBytes>(above, current, width, out + 1, kernel);
}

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
            // Opaque pixels in a mixed block may take the table too, as its row for alpha 255 is
            // the identity.
            for (size_t k = 0; k < 16; k += 4)
                straight_pixel(src + at + k, layout, out + at + k);
        }
    }
#endif
    // Finishes up to three pixels after the vector loop, or does the whole row in a build without
    // SSE2.
    for (; x < width; ++x)
        straight_pixel(src + size_t(x) * 4, layout, out + size_t(x) * 4);
}

void filter_row(
    PngFilter filter, const uint8_t* previous, const uint8_t* current, size_t row_bytes, uint8_t* out)
{
    // Up needs no trial of the other filters. Both rows must already be straight, and previous
    // must point to real zeros for the first row, unlike the null that up_filtered_row accepts.
    Type const type = filter == PngFilter::Up ? Up : choose(previous, current, row_bytes);
    out[0] = type;
    apply(type, previous, current, row_bytes, out + 1);
}

} // namespace generator::canvas
