#include "canvas/png.h"

#include "canvas/mapped_bytes.h"
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unistd.h>
#include <zlib.h>

#include "canvas/memory_guard.h"
#include "canvas/pixel_memory.h"
#include "canvas/workers.h"
#include "util/atomic_file.h"
#include "util/gathered_writes.h"

namespace generator::canvas {

namespace {

    // Strips are compressed on helper threads: their buffers are mapped, not taken from malloc.
    using RawBytes = MappedBytes;

    // Where a band's pixels come from: drawn from a canvas into the band's buffer, or rows of raw
    // pixels read in place.
    struct Source {
        uint32_t width;
        uint32_t height;
        size_t stride;
        PixelLayout layout;
        const Canvas* canvas; // null: pixels
        const uint8_t* pixels;
    };

    // Filtered rows are handed to the compressor in pieces of about this size, so that they are still
    // in cache when it reads them.
    constexpr size_t kFilteredPieceBytes = 256 * 1024;
    // With this many helpers or more, the calling thread leaves drawing and encoding to them while
    // bands are left to make ready: a band it drew held up the in-order writes and the next bands'
    // preparation, so the helpers went idle (40 lines, 8 threads: 0.4 ms longer). With fewer, its
    // share of the drawing matters more.
    constexpr unsigned kCallerDrawsBelowHelpers = 4;

    // One band on its way through the stream.
    struct Slot {
        // Free, then made ready (Preparing, Prepared), drawn (Drawing, Drawn), encoded (Encoding,
        // Encoded) and written.
        enum class State { Free, Preparing, Prepared, Drawing, Drawn, Encoding, Encoded };
        State state = State::Free;
        uint32_t band = 0;
        uint32_t first_row = 0;
        uint32_t rows = 0;
        bool last = false;
        PixelMemory memory; // the band's pixels, when drawn from a canvas
        const uint8_t* pixels = nullptr;
        std::vector<uint8_t> above; // the premultiplied row above the band; empty for the first band
        bool above_ready = false; // the band above is drawn (or there is none)
        Canvas::PreparedBand prepared; // what its kept operations draw

        // The encoder's working memory, kept from band to band.
        std::vector<uint8_t> previous, current;
        std::unique_ptr<uint8_t[]> piece;
        std::unique_ptr<uint8_t[]> isal_level_buffer;
        std::unique_ptr<isal_zstream> isal; // 80 KiB, set up afresh for each band
        std::optional<z_stream> zlib;

        RawBytes compressed;
        uint32_t adler = 1;
        size_t raw_bytes = 0;
        std::string error;

        ~Slot()
        {
            if (zlib)
                deflateEnd(&*zlib);
        }
    };

    size_t isal_level_buffer_size(int level)
    {
        return level <= 0 ? 0
            : level == 1  ? ISAL_DEF_LVL1_DEFAULT
            : level == 2  ? ISAL_DEF_LVL2_DEFAULT
                          : ISAL_DEF_LVL3_DEFAULT;
    }

    // The Adler-32 of `sum` followed by one filtered row of zeros (its filter type, then row_bytes
    // zero bytes), without reading them: each zero adds the running sum to the second half.
    uint32_t adler32_of_zero_row(uint32_t sum, uint8_t type, size_t row_bytes)
    {
        constexpr uint64_t kModulus = 65521;
        uint64_t const a = ((sum & 0xffff) + type) % kModulus;
        uint64_t const b = ((sum >> 16) + a + (row_bytes % kModulus) * a) % kModulus;
        return uint32_t(b << 16 | a);
    }

    // Filtered rows of one band, produced a piece at a time, and their Adler-32 (into the slot's).
    class BandRows {
    public:
        BandRows(const Source& source, Slot& slot, PngFilter filter)
            : m_source(source)
            , m_slot(slot)
            , m_filter(filter)
            , m_row_bytes(size_t(source.width) * 4)
            , m_rows_per_piece(uint32_t(std::max<size_t>(1, kFilteredPieceBytes / (m_row_bytes + 1))))
        {
            if (!slot.piece)
                slot.piece = std::make_unique_for_overwrite<uint8_t[]>((m_row_bytes + 1) * m_rows_per_piece);
            if (filter == PngFilter::Up)
                return;
            slot.previous.assign(m_row_bytes, 0);
            slot.current.resize(m_row_bytes);
            if (!slot.above.empty())
                straight_row(slot.above.data(), source.width, source.layout, slot.previous.data());
        }

        bool done() const { return m_done == m_slot.rows; }

        // The next piece of filtered rows; valid until the next call.
        std::pair<uint8_t*, size_t> next()
        {
            uint32_t const n = std::min(m_rows_per_piece, m_slot.rows - m_done);
            uint8_t* out = m_slot.piece.get();
            size_t const stride = m_source.stride;
            // Rows not yet in the checksum start here; a row of zeros is added to it by arithmetic.
            const uint8_t* unsummed = out;
            for (uint32_t i = 0; i < n; ++i, out += m_row_bytes + 1) {
                uint32_t const k = m_done + i;
                const uint8_t* src = m_slot.pixels + stride * k;
                const uint8_t* above
                    = k > 0 ? src - stride : (m_slot.above.empty() ? nullptr : m_slot.above.data());
                if (m_filter == PngFilter::Up) {
                    // One pass over the two premultiplied rows; no straight rows kept.
                    if (up_filtered_row(above, src, m_source.width, m_source.layout, out, m_kernel)) {
                        sum(unsummed, out);
                        m_slot.adler = adler32_of_zero_row(m_slot.adler, out[0], m_row_bytes);
                        unsummed = out + m_row_bytes + 1;
                    }
                    continue;
                }
                // Most rows of a snapshot repeat the row above (background, window, space between
                // lines): their filtered row is all zero and the straight row above stays as it is.
                if (above && std::memcmp(src, above, m_row_bytes) == 0) {
                    out[0] = 2; // Up
                    std::memset(out + 1, 0, m_row_bytes);
                    continue;
                }
                straight_row(src, m_source.width, m_source.layout, m_slot.current.data());
                filter_row(m_filter, m_slot.previous.data(), m_slot.current.data(), m_row_bytes, out);
                std::swap(m_slot.current, m_slot.previous);
            }
            sum(unsummed, out);
            m_done += n;
            size_t const size = size_t(n) * (m_row_bytes + 1);
            m_slot.raw_bytes += size;
            return { m_slot.piece.get(), size };
        }

    private:
        void sum(const uint8_t* from, const uint8_t* to)
        {
            if (to > from)
                m_slot.adler = libdeflate_adler32(m_slot.adler, from, size_t(to - from));
        }

        const Source& m_source;
        Slot& m_slot;
        PngFilter m_filter;
        size_t m_row_bytes;
        uint32_t m_rows_per_piece;
        RowKernel m_kernel = fastest_row_kernel();
        uint32_t m_done = 0;
    };

    // Keeps room for a compressor call's output.
    void grow_for_output(RawBytes& out) { out.reserve_more(65536); }

    bool deflate_band_zlib(const Source& source, const PngOptions& options, Slot& slot)
    {
        if (!slot.zlib) {
            slot.zlib.emplace();
            if (deflateInit2(
                    &*slot.zlib, std::clamp(options.level, 1, 9), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY)
                != Z_OK) {
                slot.zlib.reset();
                return false;
            }
        } else if (deflateReset(&*slot.zlib) != Z_OK) {
            return false;
        }
        z_stream& z = *slot.zlib;
        BandRows rows(source, slot, options.filter);
        size_t written = 0;
        int status = Z_OK;
        while (!rows.done() && status != Z_STREAM_ERROR) {
            auto [piece, size] = rows.next();
            z.next_in = piece;
            z.avail_in = static_cast<uInt>(size);
            int const flush = !rows.done() ? Z_NO_FLUSH : (slot.last ? Z_FINISH : Z_SYNC_FLUSH);
            do {
                slot.compressed.set_size(written);
                grow_for_output(slot.compressed);
                z.next_out = slot.compressed.data() + written;
                z.avail_out
                    = static_cast<uInt>(std::min<size_t>(slot.compressed.capacity() - written, 1u << 30));
                status = deflate(&z, flush);
                written = size_t(z.next_out - slot.compressed.data());
            } while (status != Z_STREAM_ERROR
                && (z.avail_out == 0 || z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END)));
        }
        slot.compressed.set_size(written);
        return status != Z_STREAM_ERROR && (!slot.last || status == Z_STREAM_END);
    }

    bool deflate_band_isal(const Source& source, const PngOptions& options, Slot& slot)
    {
        int const level = std::clamp(options.level, 0, 3);
        size_t const level_buffer_size = isal_level_buffer_size(level);
        if (level_buffer_size > 0 && !slot.isal_level_buffer)
            slot.isal_level_buffer
                = std::make_unique_for_overwrite<uint8_t[]>(level_buffer_size); // the compressor sets it up
        if (!slot.isal)
            slot.isal = std::make_unique<isal_zstream>(); // zeroed once, as igzip's history starts
        isal_zstream* z = slot.isal.get();
        isal_deflate_init(z);
        z->level = uint32_t(level);
        z->level_buf = slot.isal_level_buffer.get();
        z->level_buf_size = uint32_t(level_buffer_size);
        z->gzip_flag = IGZIP_DEFLATE;

        BandRows rows(source, slot, options.filter);
        size_t written = 0;
        while (!rows.done()) {
            auto [piece, size] = rows.next();
            z->next_in = piece;
            z->avail_in = uint32_t(size);
            bool const finishing = rows.done();
            z->end_of_stream = finishing && slot.last;
            z->flush = finishing && !slot.last ? SYNC_FLUSH : NO_FLUSH;
            for (;;) {
                slot.compressed.set_size(written);
                grow_for_output(slot.compressed);
                z->next_out = slot.compressed.data() + written;
                z->avail_out = uint32_t(std::min<size_t>(slot.compressed.capacity() - written, 1u << 30));
                size_t const before = written;
                if (isal_deflate(z) != COMP_OK)
                    return false;
                written = size_t(z->next_out - slot.compressed.data());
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
        slot.compressed.set_size(written);
        return true;
    }

    void encode_band(const Source& source, const PngOptions& options, Slot& slot) noexcept
    {
        slot.compressed.set_size(0);
        slot.adler = 1;
        slot.raw_bytes = 0;
        try {
            bool const ok = options.compressor == PngCompressor::Isal
                ? deflate_band_isal(source, options, slot)
                : deflate_band_zlib(source, options, slot);
            if (!ok)
                slot.error = "Cannot encode the PNG: compression failed";
        } catch (const std::bad_alloc&) {
            slot.error = "Cannot encode the PNG: out of memory";
        }
    }

    void put_u32(uint8_t* out, uint32_t v)
    {
        out[0] = uint8_t(v >> 24), out[1] = uint8_t(v >> 16), out[2] = uint8_t(v >> 8), out[3] = uint8_t(v);
    }

    uint8_t zlib_level_flag(int level)
    {
        // FLEVEL is informative only; FCHECK makes the header a multiple of 31.
        int const flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
        int flg = flevel << 6;
        flg += 31 - ((0x78 * 256 + flg) % 31);
        return uint8_t(flg);
    }

    // Writes the file's chunks to the output: the signature and header, then each band's piece of
    // the zlib stream as an IDAT chunk (the first after the zlib header), then the Adler-32 of all
    // the filtered rows and the end.
    // Tells the options' observer what the calling thread does, and back to encoding at the end.
    class PhaseScope {
    public:
        PhaseScope(const PngOptions& options, StreamPhase phase)
            : m_options(options)
        {
            if (m_options.on_phase)
                m_options.on_phase(phase);
        }
        ~PhaseScope()
        {
            if (m_options.on_phase)
                m_options.on_phase(StreamPhase::Encoding);
        }
        PhaseScope(const PhaseScope&) = delete;
        PhaseScope& operator=(const PhaseScope&) = delete;

    private:
        const PngOptions& m_options;
    };

    class ChunkWriter {
    public:
        ChunkWriter(const PngOutput& output, const PngOptions& options)
            : m_output(output)
            , m_options(options)
        {
        }

        Result<void, std::string> raw(const uint8_t* bytes, size_t size)
        {
            PhaseScope phase(m_options, StreamPhase::Writing);
            return m_output(bytes, size);
        }

        Result<void, std::string> chunk(
            const char type[4], const uint8_t* prefix, size_t prefix_size, const uint8_t* data, size_t size)
        {
            PhaseScope phase(m_options, StreamPhase::Writing);
            uint8_t head[8];
            put_u32(head, uint32_t(prefix_size + size));
            std::memcpy(head + 4, type, 4);
            uint32_t crc = libdeflate_crc32(0, head + 4, 4);
            // (libdeflate's CRC of a null buffer is the initial value, not the one handed in.)
            if (prefix_size > 0)
                crc = libdeflate_crc32(crc, prefix, prefix_size);
            if (size > 0)
                crc = libdeflate_crc32(crc, data, size);
            uint8_t tail[4];
            put_u32(tail, crc);
            if (auto r = m_output(head, 8); !r)
                return r;
            if (prefix_size > 0)
                if (auto r = m_output(prefix, prefix_size); !r)
                    return r;
            if (size > 0)
                if (auto r = m_output(data, size); !r)
                    return r;
            return m_output(tail, 4);
        }

    private:
        const PngOutput& m_output;
        const PngOptions& m_options;
    };

    // The stream: each band made ready in order on the calling thread (the kept operations'
    // preparations, such as text layout) into a free slot, then drawn whole and encoded by whichever
    // thread is free (the helpers, or the calling thread when they are all busy), and written in
    // order by the calling thread.
    class Stream {
    public:
        Stream(const Source& source, const PngOptions& options, Workers& workers, const PngOutput& output,
            bool file_in_memory)
            : m_source(source)
            , m_file_in_memory(file_in_memory)
            , m_options(options)
            , m_workers(workers)
            , m_writer(output, options)
            , m_band_rows(png_band_rows(source.width, options))
            , m_bands((source.height + m_band_rows - 1) / m_band_rows)
        {
        }

        Result<void, std::string> run()
        {
            unsigned const helpers = m_workers.helpers();
            // What the stream takes, before it takes it: bands and encoders, and the file when it is
            // held in memory.
            uint64_t const need = stream_memory_need(m_source.width, m_source.height,
                png_stream_bytes(m_source.width, m_options, helpers + 2), m_file_in_memory);
            if (auto fits = check_memory_need(m_source.width, m_source.height, need); !fits)
                return fits;
            if (auto r = header(); !r)
                return r;
            // A slot for each helper, one for the band being made ready and one made ready ahead.
            m_helpers = helpers;
            m_slots = std::vector<Slot>(helpers + 2);
            m_workers.run_beside(
                helpers, [&](size_t) { helper_loop(); }, [&] { calling_loop(); });
            if (!m_error.empty())
                return make_error(std::move(m_error));
            uint8_t adler[4];
            put_u32(adler, m_adler);
            if (auto r = m_writer.chunk("IDAT", nullptr, 0, adler, 4); !r)
                return r;
            return m_writer.chunk("IEND", nullptr, 0, nullptr, 0);
        }

    private:
        Result<void, std::string> header()
        {
            static const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
            if (auto r = m_writer.raw(signature, 8); !r)
                return r;
            uint8_t ihdr[13];
            put_u32(ihdr, m_source.width);
            put_u32(ihdr + 4, m_source.height);
            uint8_t const rest[5] = { 8, 6, 0, 0, 0 }; // 8-bit RGBA, deflate, adaptive filters, no interlace
            std::memcpy(ihdr + 8, rest, 5);
            return m_writer.chunk("IHDR", nullptr, 0, ihdr, sizeof ihdr);
        }

        void fail(std::string error)
        {
            if (m_error.empty())
                m_error = std::move(error);
            m_work.notify_all();
            m_caller.notify_all();
        }

        // Gives a free slot the next band, to be made ready.
        void assign(Slot& slot)
        {
            uint32_t const band = m_next_band++;
            slot.band = band;
            slot.first_row = band * m_band_rows;
            slot.rows = std::min(m_band_rows, m_source.height - slot.first_row);
            slot.last = band + 1 == m_bands;
            slot.error.clear();
            slot.above.clear();
            slot.above_ready = band == 0;
            if (!slot.above_ready && m_pending_above_band == band) {
                slot.above.swap(m_pending_above);
                slot.above_ready = true;
            }
            slot.state = Slot::State::Preparing;
        }

        // Makes the slot's band ready to be drawn, outside the lock; the calling thread only, bands in
        // order.
        void prepare(Slot& slot) noexcept
        {
            if (!m_source.canvas)
                return;
            try {
                PhaseScope phase(m_options, StreamPhase::Drawing);
                slot.prepared = m_source.canvas->prepare_band(slot.first_row, slot.rows);
            } catch (const std::bad_alloc&) {
                slot.error = "Cannot encode the PNG: out of memory";
            }
        }

        // Draws the slot's band whole (or points at its raw rows), outside the lock; any thread.
        void draw(Slot& slot) noexcept
        {
            if (!m_source.canvas) {
                slot.pixels = m_source.pixels + m_source.stride * slot.first_row;
                return;
            }
            if (!slot.memory.data())
                slot.memory = PixelMemory(m_source.stride * m_band_rows);
            if (!slot.memory.data()) {
                slot.error = "Cannot encode the PNG: out of memory";
                return;
            }
            try {
                m_source.canvas->render_prepared(slot.prepared, slot.memory.data(), m_source.stride);
            } catch (const std::bad_alloc&) {
                slot.error = "Cannot encode the PNG: out of memory";
            }
            slot.prepared = {};
            slot.pixels = slot.memory.data();
        }

        // The band is drawn: its last row goes to the next band's encoder.
        void drawn(Slot& slot)
        {
            if (!slot.error.empty()) {
                fail(slot.error);
                return;
            }
            slot.state = Slot::State::Drawn;
            if (!slot.last) {
                const uint8_t* last_row = slot.pixels + m_source.stride * (slot.rows - 1);
                size_t const row_bytes = size_t(m_source.width) * 4;
                Slot* next = find_band(slot.band + 1);
                std::vector<uint8_t>& above = next ? next->above : m_pending_above;
                try {
                    above.assign(last_row, last_row + row_bytes);
                } catch (const std::bad_alloc&) {
                    fail("Cannot encode the PNG: out of memory");
                    return;
                }
                if (next)
                    next->above_ready = true;
                else
                    m_pending_above_band = slot.band + 1;
            }
            m_work.notify_one(); // the band after it may be encoded now
            m_caller.notify_one();
        }

        // The slot holding this band, if one has it.
        Slot* find_band(uint32_t band)
        {
            for (Slot& slot : m_slots)
                if (slot.state != Slot::State::Free && slot.band == band)
                    return &slot;
            return nullptr;
        }

        Slot* find_free()
        {
            for (Slot& slot : m_slots)
                if (slot.state == Slot::State::Free)
                    return &slot;
            return nullptr;
        }

        static bool is_work(const Slot& slot)
        {
            return slot.state == Slot::State::Prepared
                || (slot.state == Slot::State::Drawn && slot.above_ready);
        }

        size_t work_waiting() const { return size_t(std::count_if(m_slots.begin(), m_slots.end(), is_work)); }

        // Every band is drawn or being drawn: what work is left is in the hands of the threads drawing,
        // which encode what they drew. A helper leaves then rather than wait for the stream's end,
        // so that the end does not wait for idle helpers to wake.
        bool nothing_to_come() const
        {
            return m_next_band == m_bands
                && std::none_of(m_slots.begin(), m_slots.end(), [](const Slot& slot) {
                       return slot.state == Slot::State::Preparing || slot.state == Slot::State::Prepared;
                   });
        }

        // Takes the oldest band waiting to be drawn or encoded; null when none is.
        Slot* take_work()
        {
            Slot* oldest = nullptr;
            for (Slot& slot : m_slots)
                if (is_work(slot) && (!oldest || slot.band < oldest->band))
                    oldest = &slot;
            if (oldest) {
                oldest->state
                    = oldest->state == Slot::State::Prepared ? Slot::State::Drawing : Slot::State::Encoding;
                ++m_busy;
            }
            return oldest;
        }

        // Draws and encodes the slot taken by take_work, outside the lock: a band drawn here is encoded
        // here at once, while it is in cache, when the row above it is known.
        void work(std::unique_lock<std::mutex>& lock, Slot& slot, bool calling_thread)
        {
            if (slot.state == Slot::State::Drawing) {
                lock.unlock();
                {
                    std::optional<PhaseScope> phase;
                    if (calling_thread)
                        phase.emplace(m_options, StreamPhase::Drawing);
                    draw(slot);
                }
                lock.lock();
                drawn(slot);
                if (slot.state != Slot::State::Drawn || !slot.above_ready || !m_error.empty()) {
                    --m_busy;
                    m_caller.notify_one();
                    return;
                }
                slot.state = Slot::State::Encoding;
            }
            lock.unlock();
            encode_band(m_source, m_options, slot);
            lock.lock();
            slot.state = Slot::State::Encoded;
            --m_busy;
            if (!slot.error.empty())
                fail(slot.error);
            m_caller.notify_one();
        }

        // The calling thread's part: every band made ready, in order, and every piece written in
        // order; beside that it draws and encodes bands when the helpers are all busy (or there are
        // none, or nothing is left to make ready).
        void calling_loop()
        {
            std::unique_lock lock(m_mutex);
            while (m_written < m_bands && m_error.empty()) {
                if (write_ready(lock))
                    continue;
                bool const all_assigned = m_next_band == m_bands;
                Slot* free = !all_assigned ? find_free() : nullptr;
                // Alone, a band is finished before the next is begun; with helpers, the bands are
                // made ready first (the stream's longest chain), and drawn here only when every band
                // has been given out and no helper waits (or, with few helpers, when they are all busy).
                bool const helpers_waiting = m_waiting > 0;
                if (m_helpers == 0 || (all_assigned && !helpers_waiting)
                    || (m_helpers < kCallerDrawsBelowHelpers && !free && work_waiting() >= 2))
                    if (Slot* slot = take_work()) {
                        work(lock, *slot, true);
                        continue;
                    }
                if (free) {
                    assign(*free);
                    lock.unlock();
                    prepare(*free);
                    lock.lock();
                    if (!free->error.empty()) {
                        free->state = Slot::State::Free;
                        fail(free->error);
                        break;
                    }
                    free->state = Slot::State::Prepared;
                    m_work.notify_one();
                    continue;
                }
                m_caller.wait(lock);
            }
            m_finished = true;
            m_work.notify_all();
            // Nothing may be left in a helper's hands when the stream returns.
            m_caller.wait(lock, [&] { return m_busy == 0; });
        }

        // Writes the next band's piece if it is encoded; true when it wrote one.
        bool write_ready(std::unique_lock<std::mutex>& lock)
        {
            Slot* slot = find_band(m_written);
            if (!slot || slot->state != Slot::State::Encoded)
                return false;
            lock.unlock();
            uint8_t const header[2] = { 0x78,
                zlib_level_flag(m_options.compressor == PngCompressor::Isal ? 1 : m_options.level) };
            bool const first = slot->band == 0;
            auto written = m_writer.chunk("IDAT", first ? header : nullptr, first ? 2 : 0,
                slot->compressed.data(), slot->compressed.size());
            m_adler = uint32_t(adler32_combine(m_adler, slot->adler, z_off_t(slot->raw_bytes)));
            lock.lock();
            if (!written)
                fail(std::move(written).error());
            slot->state = Slot::State::Free;
            ++m_written;
            return true;
        }

        // A helper's part: draw and encode the bands made ready, oldest first, until the stream ends.
        void helper_loop()
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                Slot* slot = nullptr;
                ++m_waiting;
                m_work.wait(lock, [&] {
                    return m_finished || !m_error.empty() || (slot = take_work()) || nothing_to_come();
                });
                --m_waiting;
                if (!slot) {
                    m_caller.notify_one(); // one helper fewer to leave work to
                    return;
                }
                work(lock, *slot, false);
            }
        }

        const Source& m_source;
        bool m_file_in_memory;
        const PngOptions& m_options;
        Workers& m_workers;
        ChunkWriter m_writer;
        uint32_t m_band_rows;
        uint32_t m_bands;
        std::vector<Slot> m_slots;

        std::mutex m_mutex;
        std::condition_variable m_work; // helpers: a band may be drawn or encoded, or the stream ended
        std::condition_variable m_caller; // the calling thread: a band was drawn or encoded
        bool m_finished = false; // the calling thread is done: helpers leave
        unsigned m_busy = 0; // slots being drawn or encoded outside the lock
        uint32_t m_next_band = 0; // the next band to make ready
        // The last row of a band drawn before the band after it had a slot.
        std::vector<uint8_t> m_pending_above;
        uint32_t m_pending_above_band = UINT32_MAX;
        unsigned m_helpers = 0;
        unsigned m_waiting = 0; // helpers waiting for work
        uint32_t m_written = 0;
        uint32_t m_adler = 1;
        std::string m_error;
    };

    Result<void, std::string> stream(const Source& source, const PngOutput& output, const PngOptions& options,
        Workers& workers, bool file_in_memory)
    {
        if (source.width == 0 || source.height == 0 || source.width > 0x7fffffff / 4
            || source.height > 0x7fffffff)
            return make_error(std::string("Cannot encode the PNG: an image of that size cannot be written"));
        try {
            Stream s(source, options, workers, output, file_in_memory);
            return s.run();
        } catch (const std::bad_alloc&) {
            return make_error(std::string("Cannot encode the PNG: out of memory"));
        }
    }

    Result<void, std::string> with_workers(const Source& source, const PngOutput& output,
        const PngOptions& options, Workers* own, bool file_in_memory = false)
    {
        if (options.threads != 0 || !own) {
            Workers workers(options.threads);
            return stream(source, output, options, workers, file_in_memory);
        }
        return stream(source, output, options, *own, file_in_memory);
    }

    Result<std::vector<uint8_t>, std::string> to_memory(
        const Source& source, const PngOptions& options, Workers* own)
    {
        std::vector<uint8_t> png;
        auto appended = with_workers(
            source,
            [&](const uint8_t* bytes, size_t size) -> Result<void, std::string> {
                try {
                    png.insert(png.end(), bytes, bytes + size);
                } catch (const std::bad_alloc&) {
                    return make_error(std::string("Cannot encode the PNG: out of memory"));
                }
                return {};
            },
            options, own, true);
        if (!appended)
            return make_error(std::move(appended).error());
        return png;
    }

} // namespace

uint32_t png_band_rows(uint32_t width, const PngOptions& options)
{
    if (options.band_rows > 0)
        return std::min(options.band_rows, Canvas::kMaxBandRows);
    size_t const row_bytes = std::max<size_t>(4, size_t(width) * 4);
    // At least 16 rows: on surfaces of a few rows Cairo rasterises some paths differently.
    return uint32_t(std::clamp<size_t>(kBandBytes / row_bytes, 16, Canvas::kMaxBandRows));
}

size_t png_stream_bytes(uint32_t width, const PngOptions& options, unsigned slots)
{
    size_t const row_bytes = size_t(width) * 4;
    size_t const band = row_bytes * png_band_rows(width, options);
    // Per slot: the band, its filtered piece and rows, the compressor's state and a piece's worth
    // of output.
    size_t const per_slot = band + kFilteredPieceBytes + row_bytes * 4 + 3 * row_bytes
        + std::max<size_t>(isal_level_buffer_size(options.level), 300 * 1024) + sizeof(isal_zstream)
        + band / 4;
    return per_slot * std::max(slots, 1u);
}

Result<void, std::string> stream_png(const Canvas& canvas, const PngOutput& output, const PngOptions& options)
{
    Source const source { canvas.width(), canvas.height(), canvas.stride(), PixelLayout::CairoArgb32, &canvas,
        nullptr };
    return with_workers(source, output, options, &canvas.workers());
}

Result<std::vector<uint8_t>, std::string> encode_png(const Canvas& canvas, const PngOptions& options)
{
    Source const source { canvas.width(), canvas.height(), canvas.stride(), PixelLayout::CairoArgb32, &canvas,
        nullptr };
    return to_memory(source, options, &canvas.workers());
}

Result<std::vector<uint8_t>, std::string> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height,
    size_t stride, PixelLayout layout, const PngOptions& options)
{
    Source const source { width, height, stride, layout, nullptr, pixels };
    return to_memory(source, options, nullptr);
}

Result<void, std::string> write_png(const Canvas& canvas, const std::string& path)
{
    auto file = util::AtomicFile::create(path);
    if (!file)
        return make_error(std::move(file).error());
    util::GatheredWrites output(*file);
    auto written
        = stream_png(canvas, [&](const uint8_t* bytes, size_t size) { return output.write(bytes, size); });
    if (written)
        written = output.flush();
    if (!written)
        return written;
    return file->commit();
}

} // namespace generator::canvas
