#include "canvas/png.h"

#include "canvas/mapped_bytes.h"
#include "canvas/workers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <new>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace generator::canvas {

namespace {

    // [a][c]: the straight value of premultiplied c at alpha a, computed once with the exact formula
    // in double precision; a lookup per channel keeps the pass over the canvas cheap.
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

    // One pixel as straight R, G, B, A bytes.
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

    // One canvas row as straight R, G, B, A bytes into current and, when filtered is not null, its
    // difference from the row above (PNG's "Up" filter) into filtered. Most pixels of a snapshot are
    // opaque: four of them at a time are only reordered (Cairo's words) or copied (RGBA bytes); the
    // others go through the table.
    void straight_row(const uint8_t* src, uint32_t width, PixelLayout layout, const uint8_t* previous,
        uint8_t* current, uint8_t* filtered)
    {
        uint32_t x = 0;
#if defined(__SSE2__)
        __m128i const alpha = _mm_set1_epi32(int(0xff000000u));
        __m128i const ga = _mm_set1_epi32(int(0xff00ff00u));
        for (; x + 4 <= width; x += 4) {
            size_t const at = size_t(x) * 4;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
            // Both layouts hold alpha in the top byte of a little-endian word.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xffff) {
                if (layout == PixelLayout::CairoArgb32) {
                    __m128i const rb = _mm_andnot_si128(ga, v); // swap R and B: B,G,R,A -> R,G,B,A
                    v = _mm_or_si128(
                        _mm_and_si128(v, ga), _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(current + at), v);
            } else {
                for (size_t k = 0; k < 16; k += 4)
                    straight_pixel(src + at + k, layout, current + at + k);
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current + at));
            }
            if (filtered) {
                __m128i const up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + at));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered + at), _mm_sub_epi8(v, up));
            }
        }
#endif
        for (; x < width; ++x) {
            size_t const at = size_t(x) * 4;
            straight_pixel(src + at, layout, current + at);
            if (filtered)
                for (size_t k = at; k < at + 4; ++k)
                    filtered[k] = uint8_t(current[k] - previous[k]);
        }
    }

    struct Image {
        const uint8_t* pixels;
        uint32_t width;
        uint32_t height;
        size_t stride;
        PixelLayout layout;
    };

    // Strips are compressed on helper threads: their buffers are mapped, not taken from malloc.
    using RawBytes = MappedBytes;

    // More strips than threads even out a busy machine; each strip costs a flush and the matches
    // across its edge.
    constexpr uint32_t strips_per_thread = 2;

    // One strip of rows deflated as a piece of the image's single zlib stream: raw deflate, ending on a
    // byte boundary with a sync flush (an empty stored block) unless it is the last strip, which
    // finishes the stream. Its Adler-32 is combined with the others' afterwards.
    struct Strip {
        uint32_t first_row = 0;
        uint32_t rows = 0;
        bool last = false;
        RawBytes compressed;
        uint32_t adler = 1;
        size_t raw_bytes = 0;
        std::string error;
    };

    // Filtered rows of one strip, produced a chunk at a time so that memory stays small and the rows
    // are still in cache when the compressor reads them.
    class StripRows {
    public:
        StripRows(const Image& image, const Strip& strip)
            : m_image(image)
            , m_strip(strip)
            , m_row_bytes(size_t(image.width) * 4)
            , m_rows_per_chunk(uint32_t(std::max<size_t>(1, (256 * 1024) / (m_row_bytes + 1))))
            , m_previous(m_row_bytes, 0)
            , m_current(m_row_bytes)
            , m_chunk(new uint8_t[(m_row_bytes + 1) * m_rows_per_chunk])
        {
            // The Up filter of the strip's first row looks at the row above, which belongs to another strip.
            if (strip.first_row > 0)
                straight_row(image.pixels + image.stride * (strip.first_row - 1), image.width, image.layout,
                    nullptr, m_previous.data(), nullptr);
        }

        bool done() const { return m_done == m_strip.rows; }

        // The next chunk of filtered rows; valid until the next call.
        std::pair<uint8_t*, size_t> next()
        {
            uint32_t const n = std::min(m_rows_per_chunk, m_strip.rows - m_done);
            uint8_t* out = m_chunk.get();
            for (uint32_t i = 0; i < n; ++i, out += m_row_bytes + 1) {
                uint32_t const y = m_strip.first_row + m_done + i;
                const uint8_t* src = m_image.pixels + m_image.stride * y;
                out[0] = 2; // Up
                // Most rows of a snapshot repeat the row above (background, window, space between
                // lines): their filtered row is all zero and the straight row above stays as it is.
                if (y > 0 && std::memcmp(src, src - m_image.stride, m_row_bytes) == 0) {
                    std::memset(out + 1, 0, m_row_bytes);
                    continue;
                }
                straight_row(
                    src, m_image.width, m_image.layout, m_previous.data(), m_current.data(), out + 1);
                std::swap(m_current, m_previous);
            }
            m_done += n;
            return { m_chunk.get(), size_t(n) * (m_row_bytes + 1) };
        }

    private:
        const Image& m_image;
        const Strip& m_strip;
        size_t m_row_bytes;
        uint32_t m_rows_per_chunk;
        uint32_t m_done = 0;
        std::vector<uint8_t> m_previous, m_current;
        std::unique_ptr<uint8_t[]> m_chunk; // not zero-filled: every byte is written before it is read
    };

    // Keeps room for a compressor call's output.
    void grow_for_output(RawBytes& out) { out.reserve_more(65536); }

    bool deflate_strip_zlib(const Image& image, int level, Strip& strip)
    {
        z_stream z {};
        if (deflateInit2(&z, std::clamp(level, 1, 9), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        StripRows rows(image, strip);
        size_t written = 0;
        int status = Z_OK;
        while (!rows.done() && status != Z_STREAM_ERROR) {
            auto [chunk, size] = rows.next();
            strip.adler = libdeflate_adler32(strip.adler, chunk, size);
            strip.raw_bytes += size;
            z.next_in = chunk;
            z.avail_in = static_cast<uInt>(size);
            int const flush = !rows.done() ? Z_NO_FLUSH : (strip.last ? Z_FINISH : Z_SYNC_FLUSH);
            do {
                strip.compressed.set_size(written);
                grow_for_output(strip.compressed);
                z.next_out = strip.compressed.data() + written;
                z.avail_out
                    = static_cast<uInt>(std::min<size_t>(strip.compressed.capacity() - written, 1u << 30));
                status = deflate(&z, flush);
                written = size_t(z.next_out - strip.compressed.data());
            } while (status != Z_STREAM_ERROR
                && (z.avail_out == 0 || z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END)));
        }
        deflateEnd(&z);
        strip.compressed.set_size(written);
        return status != Z_STREAM_ERROR && (!strip.last || status == Z_STREAM_END);
    }

    bool deflate_strip_isal(const Image& image, int level, Strip& strip)
    {
        level = std::clamp(level, 1, 3);
        size_t const level_buf_size = level == 1 ? ISAL_DEF_LVL1_DEFAULT
            : level == 2                         ? ISAL_DEF_LVL2_DEFAULT
                                                 : ISAL_DEF_LVL3_DEFAULT;
        std::unique_ptr<uint8_t[]> level_buf(new uint8_t[level_buf_size]); // the compressor sets it up
        auto z = std::make_unique<isal_zstream>();
        isal_deflate_init(z.get());
        z->level = uint32_t(level);
        z->level_buf = level_buf.get();
        z->level_buf_size = uint32_t(level_buf_size);
        z->gzip_flag = IGZIP_DEFLATE;

        StripRows rows(image, strip);
        size_t written = 0;
        while (!rows.done()) {
            auto [chunk, size] = rows.next();
            strip.adler = libdeflate_adler32(strip.adler, chunk, size);
            strip.raw_bytes += size;
            z->next_in = chunk;
            z->avail_in = uint32_t(size);
            bool const finishing = rows.done();
            z->end_of_stream = finishing && strip.last;
            z->flush = finishing && !strip.last ? SYNC_FLUSH : NO_FLUSH;
            for (;;) {
                strip.compressed.set_size(written);
                grow_for_output(strip.compressed);
                z->next_out = strip.compressed.data() + written;
                z->avail_out = uint32_t(std::min<size_t>(strip.compressed.capacity() - written, 1u << 30));
                size_t const before = written;
                if (isal_deflate(z.get()) != COMP_OK)
                    return false;
                written = size_t(z->next_out - strip.compressed.data());
                if (z->avail_in > 0 || z->avail_out == 0)
                    continue;
                if (!finishing)
                    break;
                // Everything flushed: the stream ended, or the sync flush's empty stored block is out.
                if (z->end_of_stream ? z->internal_state.state == ZSTATE_END
                                     : z->internal_state.state == ZSTATE_NEW_HDR)
                    break;
                if (written == before) // room to spare and nothing more came out: never spin
                    return false;
            }
        }
        strip.compressed.set_size(written);
        return true;
    }

    void deflate_strip(const Image& image, const PngOptions& options, Strip& strip) noexcept
    {
        try {
            // A snapshot compresses to a few percent of its raw size; the buffer grows when it must.
            strip.compressed.reserve_more(std::max<size_t>(65536, size_t(strip.rows) * image.width / 16));
            bool const ok = options.compressor == PngCompressor::Isal
                ? deflate_strip_isal(image, options.level, strip)
                : deflate_strip_zlib(image, options.level, strip);
            if (!ok)
                strip.error = "Cannot encode the PNG: compression failed";
        } catch (const std::bad_alloc&) {
            strip.error = "Cannot encode the PNG: out of memory";
        }
    }

    void put_u32(std::vector<uint8_t>& out, uint32_t v)
    {
        uint8_t const bytes[4] = { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
        out.insert(out.end(), bytes, bytes + 4);
    }

    // Length, type, data, CRC of type and data.
    void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size)
    {
        put_u32(out, uint32_t(size));
        size_t const type_at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data, data + size);
        put_u32(out, libdeflate_crc32(0, out.data() + type_at, size + 4));
    }

    uint8_t zlib_level_flag(int level)
    {
        // FLEVEL is informative only; FCHECK makes the header a multiple of 31.
        int const flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
        int flg = flevel << 6;
        flg += 31 - ((0x78 * 256 + flg) % 31);
        return uint8_t(flg);
    }

    // Appends a zlib stream to the file as IDAT chunks of at most idat_max bytes, each chunk's CRC
    // computed as its bytes go in, so that the strips are copied once, straight into the file.
    class IdatWriter {
    public:
        explicit IdatWriter(std::vector<uint8_t>& png)
            : m_png(png)
        {
        }

        void append(const uint8_t* bytes, size_t size)
        {
            while (size > 0) {
                if (!m_open)
                    begin();
                size_t const n = std::min(size, idat_max - m_in_chunk);
                m_png.insert(m_png.end(), bytes, bytes + n);
                m_crc = libdeflate_crc32(m_crc, bytes, n);
                m_in_chunk += n;
                bytes += n;
                size -= n;
                if (m_in_chunk == idat_max)
                    finish();
            }
        }

        void finish()
        {
            if (!m_open)
                return;
            uint8_t* length = m_png.data() + m_chunk_at;
            for (int i = 0; i < 4; ++i)
                length[i] = uint8_t(m_in_chunk >> (24 - 8 * i));
            put_u32(m_png, m_crc);
            m_open = false;
        }

        static constexpr size_t idat_max = size_t(8) << 20;

    private:
        void begin()
        {
            m_chunk_at = m_png.size();
            put_u32(m_png, 0); // the length, once known
            static const uint8_t type[4] = { 'I', 'D', 'A', 'T' };
            m_png.insert(m_png.end(), type, type + 4);
            m_crc = libdeflate_crc32(0, type, 4);
            m_in_chunk = 0;
            m_open = true;
        }

        std::vector<uint8_t>& m_png;
        size_t m_chunk_at = 0;
        size_t m_in_chunk = 0;
        uint32_t m_crc = 0;
        bool m_open = false;
    };

    Result<std::vector<uint8_t>, std::string> encode(
        const Image& image, const PngOptions& options, Workers& workers)
    {
        if (image.width == 0 || image.height == 0 || image.width > 0x7fffffff / 4
            || image.height > 0x7fffffff)
            return make_error(std::string("Cannot encode the PNG: an image of that size cannot be written"));
        // Strips of fewer rows cost more in flushes and lost matches than the threads win.
        uint32_t const strips_wanted = std::max<uint32_t>(
            1, std::min<uint32_t>(workers.threads() * strips_per_thread, image.height / 64));

        try {
            std::vector<Strip> strips(strips_wanted);
            for (uint32_t i = 0; i < strips_wanted; ++i) {
                strips[i].first_row = uint32_t(uint64_t(image.height) * i / strips_wanted);
                uint32_t const end = uint32_t(uint64_t(image.height) * (i + 1) / strips_wanted);
                strips[i].rows = end - strips[i].first_row;
                strips[i].last = i + 1 == strips_wanted;
            }
            workers.run(strips.size(), [&](size_t i) { deflate_strip(image, options, strips[i]); });

            size_t compressed = 0;
            uint32_t adler = 1;
            for (const Strip& strip : strips) {
                if (!strip.error.empty())
                    return make_error(strip.error);
                compressed += strip.compressed.size();
                adler = uint32_t(adler32_combine(adler, strip.adler, z_off_t(strip.raw_bytes)));
            }
            size_t const zlib_size = compressed + 6;

            std::vector<uint8_t> png;
            png.reserve(zlib_size + 64 + 12 * (zlib_size / IdatWriter::idat_max + 1));
            static const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
            png.insert(png.end(), signature, signature + 8);
            std::vector<uint8_t> header;
            put_u32(header, image.width);
            put_u32(header, image.height);
            header.insert(
                header.end(), { 8, 6, 0, 0, 0 }); // 8-bit RGBA, deflate, adaptive filters, no interlace
            put_chunk(png, "IHDR", header.data(), header.size());

            IdatWriter idat(png);
            uint8_t const zlib_header[2]
                = { 0x78, zlib_level_flag(options.compressor == PngCompressor::Isal ? 1 : options.level) };
            idat.append(zlib_header, 2);
            for (Strip& strip : strips) {
                idat.append(strip.compressed.data(), strip.compressed.size());
                strip.compressed.release();
            }
            uint8_t const adler_bytes[4]
                = { uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler) };
            idat.append(adler_bytes, 4);
            idat.finish();
            put_chunk(png, "IEND", nullptr, 0);
            return png;
        } catch (const std::bad_alloc&) {
            return make_error(std::string("Cannot encode the PNG: out of memory"));
        }
    }

    std::string os_error(int error)
    {
        return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
    }

} // namespace

uint8_t unpremultiply(uint8_t c, uint8_t a) { return unpremultiply_table().value[a][c]; }

Result<std::vector<uint8_t>, std::string> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height,
    size_t stride, PixelLayout layout, const PngOptions& options)
{
    Workers workers(options.threads);
    return encode({ pixels, width, height, stride, layout }, options, workers);
}

Result<std::vector<uint8_t>, std::string> encode_png(const Canvas& canvas, const PngOptions& options)
{
    Image const image { canvas.data(), canvas.width(), canvas.height(), canvas.stride(),
        PixelLayout::CairoArgb32 };
    if (options.threads != 0) {
        Workers workers(options.threads);
        return encode(image, options, workers);
    }
    // The canvas's own helpers, already started by its fills.
    return encode(image, options, canvas.workers());
}

Result<void, std::string> write_png(const Canvas& canvas, const std::string& path)
{
    auto png = encode_png(canvas);
    if (!png)
        return make_error(std::move(png).error());

    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return make_error(os_error(errno));
    const uint8_t* at = png->data();
    size_t left = png->size();
    while (left > 0) {
        ssize_t const n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int const error = errno;
            ::close(fd);
            return make_error(os_error(error));
        }
        at += n;
        left -= size_t(n);
    }
    if (::close(fd) != 0)
        return make_error(os_error(errno));
    return {};
}

} // namespace generator::canvas
