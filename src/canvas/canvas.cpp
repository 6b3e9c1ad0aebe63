#include "canvas/canvas.h"

#include <algorithm>
#include <bit>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "canvas/cairo_handles.h"
#include "canvas/memory_guard.h"
#include "canvas/path_rows.h"
#include "canvas/workers.h"

namespace generator::canvas {

void Path::move_to(double x, double y) { m_ops.push_back({ Op::Kind::MoveTo, x, y, 0 }); }
void Path::line_to(double x, double y) { m_ops.push_back({ Op::Kind::LineTo, x, y, 0 }); }
void Path::circle(double cx, double cy, double radius)
{
    m_ops.push_back({ Op::Kind::Circle, cx, cy, radius });
}
void Path::close() { m_ops.push_back({ Op::Kind::Close, 0, 0, 0 }); }

namespace {

    struct Band {
        uint32_t first_row;
        uint32_t rows;
        CairoSurface surface;
    };

    // Fresh anonymous memory is zero, so the canvas starts transparent without a pass over it. Huge
    // pages, where the kernel grants them, cut the page faults of the first touch (which otherwise
    // cost more than filling the canvas) by a factor of 512, and unmapping the canvas from about
    // 6 ms to 0.3 ms for 39 MiB. A first call may pay for the kernel gathering free huge pages
    // (measured: +10 ms for 39 MiB, +40 ms for 370 MiB over small pages); every later call gains
    // more than that (-9 ms and -45 ms), so the advice stays.
    constexpr size_t huge_page = size_t(2) << 20;

    struct Mapping {
        void* base = nullptr;
        size_t size = 0;
        uint8_t* pixels = nullptr;
    };

    Mapping map_zeroed(size_t bytes)
    {
        if (bytes > std::numeric_limits<size_t>::max() - 2 * huge_page)
            return {};
        size_t const size = (bytes + 2 * huge_page - 1) / huge_page * huge_page;
        void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return {};
        uintptr_t const aligned = (reinterpret_cast<uintptr_t>(base) + huge_page - 1) & ~(huge_page - 1);
        madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE); // advice only: failure is harmless
        return { base, size, reinterpret_cast<uint8_t*>(aligned) };
    }

    std::string size_text(uint32_t width, uint32_t height)
    {
        return std::to_string(width) + " x " + std::to_string(height) + " pixels";
    }

    void set_source(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

    // Whole-canvas passes run on row chunks, each its own Cairo surface over the shared buffer, on
    // several threads (Cairo is safe across distinct surfaces). Enough chunks per thread to even out
    // a busy machine, few enough that Cairo's setup per chunk does not show.
    constexpr uint32_t min_chunk_rows = 64;
    constexpr uint32_t chunks_per_thread = 4;

    // The horizontal gradient from x = 0 to x = width, pad mode, source-over, no anti-aliasing.
    void paint_gradient(cairo_t* cr, const std::vector<GradientStop>& stops, uint32_t width)
    {
        CairoPattern pattern(cairo_pattern_create_linear(0, 0, width, 0));
        for (const GradientStop& stop : stops)
            cairo_pattern_add_color_stop_rgba(pattern.get(), stop.offset, stop.color.red, stop.color.green,
                stop.color.blue, stop.color.alpha);
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source(cr, pattern.get());
        cairo_paint(cr);
    }

    void add_path(cairo_t* cr, const Path& path)
    {
        for (const Path::Op& op : path.ops()) {
            switch (op.kind) {
            case Path::Op::Kind::MoveTo:
                cairo_move_to(cr, op.x, op.y);
                break;
            case Path::Op::Kind::LineTo:
                cairo_line_to(cr, op.x, op.y);
                break;
            case Path::Op::Kind::Circle:
                // Increasing angles run clockwise on a y-down canvas.
                cairo_new_sub_path(cr);
                cairo_arc(cr, op.x, op.y, op.radius, 0, 2 * M_PI);
                cairo_close_path(cr);
                break;
            case Path::Op::Kind::Close:
                cairo_close_path(cr);
                break;
            }
        }
    }

} // namespace

struct Canvas::Impl {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t band_rows = 0;
    size_t stride = 0;
    uint8_t* pixels = nullptr;
    Mapping mapping;
    std::vector<Band> bands;
    Workers workers;

    // A paint of the whole canvas over content that is the same on every row (the fresh transparent
    // canvas, or such a paint) leaves every row the same again: it is computed on one row and kept
    // there until an operation needs the pixels. The window fill that follows the background then
    // writes each chunk of rows once, copying the row and painting the window while the rows are in
    // cache, instead of two passes over the whole canvas.
    enum class Content { Transparent, UniformRow, Drawn };
    Content content = Content::Transparent;
    std::vector<uint32_t> uniform_row;

    // Runs work(first_row, rows) for chunks of rows covering [row_begin, row_end) on the workers.
    template<typename Fn> void for_each_chunk(uint32_t row_begin, uint32_t row_end, Fn&& work)
    {
        if (row_end <= row_begin)
            return;
        uint32_t const rows = row_end - row_begin;
        uint32_t const wanted = workers.threads() * chunks_per_thread;
        uint32_t const chunk_rows
            = std::min(band_rows, std::max(min_chunk_rows, (rows + wanted - 1) / wanted));
        size_t const chunks = (rows + chunk_rows - 1) / chunk_rows;
        workers.run(chunks, [&](size_t i) {
            uint32_t const first = row_begin + uint32_t(i) * chunk_rows;
            work(first, std::min(chunk_rows, row_end - first));
        });
    }

    // The same with a Cairo context on a surface of the chunk's rows alone (row 0 = the chunk's first
    // row): draw(cr, first_row, rows). The surface's bounds clip the drawing to the chunk.
    template<typename Fn> void draw_chunks(uint32_t row_begin, uint32_t row_end, Fn&& draw)
    {
        for_each_chunk(row_begin, row_end, [&](uint32_t first, uint32_t rows) {
            CairoSurface surface(
                cairo_image_surface_create_for_data(pixels + stride * first, CAIRO_FORMAT_ARGB32,
                    static_cast<int>(width), static_cast<int>(rows), static_cast<int>(stride)));
            CairoContext cr(cairo_create(surface.get()));
            draw(cr.get(), first, rows);
            cairo_surface_flush(surface.get());
        });
    }

    void copy_uniform_row(uint32_t first, uint32_t rows)
    {
        for (uint32_t y = first; y < first + rows; ++y)
            std::memcpy(pixels + stride * y, uniform_row.data(), size_t(width) * 4);
    }

    // Writes a waiting uniform row into every row; afterwards the buffer holds the pixels.
    void settle()
    {
        if (content == Content::UniformRow)
            for_each_chunk(0, height, [&](uint32_t first, uint32_t rows) { copy_uniform_row(first, rows); });
        content = Content::Drawn;
        std::vector<uint32_t>().swap(uniform_row);
    }

    // A whole-canvas paint: paint(cr) on a Cairo context. With content the same on every row it is
    // painted once, on that row.
    template<typename Fn> void paint_everywhere(Fn&& paint)
    {
        if (content == Content::Drawn) {
            draw_chunks(0, height, [&](cairo_t* cr, uint32_t, uint32_t) { paint(cr); });
            return;
        }
        if (content == Content::Transparent)
            uniform_row.assign(width, 0);
        CairoSurface row(
            cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(uniform_row.data()),
                CAIRO_FORMAT_ARGB32, static_cast<int>(width), 1, static_cast<int>(width * 4)));
        CairoContext cr(cairo_create(row.get()));
        paint(cr.get());
        cairo_surface_flush(row.get());
        content = Content::UniformRow;
    }

    // fill_path over content that is the same on every row, in one pass over the canvas: each chunk of
    // rows gets the waiting row, and then the path where the path makes rows differ. Over runs of rows
    // where the path's coverage repeats, one row drawn by Cairo beforehand is copied instead:
    // the same pixels, since the same edges cross the same background at the same x on every row.
    template<typename Fill>
    void fill_path_over_uniform_rows(
        const Path& path, double scale, uint32_t row_top, uint32_t row_bottom, Fill&& fill)
    {
        struct Run {
            RowRun rows;
            std::vector<uint32_t> pixels;
        };
        std::vector<Run> runs;
        for (RowRun const& r : repeating_rows(path, scale, row_top, row_bottom)) {
            Run run { r, uniform_row };
            CairoSurface surface(
                cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(run.pixels.data()),
                    CAIRO_FORMAT_ARGB32, static_cast<int>(width), 1, static_cast<int>(width * 4)));
            CairoContext cr(cairo_create(surface.get()));
            fill(cr.get(), r.first);
            cairo_surface_flush(surface.get());
            runs.push_back(std::move(run));
        }
        for_each_chunk(0, height, [&](uint32_t first, uint32_t rows) {
            uint32_t const end = first + rows;
            // Rows [y, end) in order: a run's row, or the background and then the path.
            auto run = std::lower_bound(runs.begin(), runs.end(), first,
                [](const Run& r, uint32_t y) { return r.rows.first + r.rows.rows <= y; });
            for (uint32_t y = first; y < end;) {
                if (run != runs.end() && run->rows.first <= y) {
                    uint32_t const stop = std::min(end, run->rows.first + run->rows.rows);
                    for (; y < stop; ++y)
                        std::memcpy(pixels + stride * y, run->pixels.data(), size_t(width) * 4);
                    ++run;
                    continue;
                }
                uint32_t const stop = std::min(end, run != runs.end() ? run->rows.first : end);
                copy_uniform_row(y, stop - y);
                uint32_t const draw_begin = std::max(y, row_top), draw_end = std::min(stop, row_bottom);
                if (draw_begin < draw_end) {
                    CairoSurface surface(cairo_image_surface_create_for_data(pixels + stride * draw_begin,
                        CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(draw_end - draw_begin),
                        static_cast<int>(stride)));
                    CairoContext cr(cairo_create(surface.get()));
                    fill(cr.get(), draw_begin);
                    cairo_surface_flush(surface.get());
                }
                y = stop;
            }
        });
        content = Content::Drawn;
        std::vector<uint32_t>().swap(uniform_row);
    }

    ~Impl()
    {
        bands.clear(); // the surfaces view the buffer: release them first
        if (mapping.base)
            munmap(mapping.base, mapping.size);
    }
};

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr))
    , m_mapped(std::exchange(other.m_mapped, 0))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept
{
    if (this != &other) {
        reset();
        m_base = std::exchange(other.m_base, nullptr);
        m_mapped = std::exchange(other.m_mapped, 0);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() { reset(); }

void PixelBuffer::reset()
{
    if (m_base)
        munmap(m_base, m_mapped);
    m_base = nullptr;
    m_mapped = 0;
    m_data = nullptr;
    m_size = 0;
}

Canvas::Canvas(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;
Canvas::~Canvas() = default;

Result<Canvas, std::string> Canvas::create(uint32_t width, uint32_t height)
{
    return create(width, height, max_band_rows);
}

Result<Canvas, std::string> Canvas::create(uint32_t width, uint32_t height, uint32_t band_rows)
{
    std::string const prefix = "Cannot create a canvas of " + size_text(width, height) + ": ";
    if (width == 0 || height == 0)
        return make_error(prefix + "width and height must be at least 1 pixel");
    if (width > max_width)
        return make_error(
            prefix + "the width exceeds the rasteriser's limit of " + std::to_string(max_width) + " pixels");
    band_rows = std::clamp<uint32_t>(band_rows, 1, max_band_rows);

    int const stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
    if (stride <= 0)
        return make_error(prefix + "the rasteriser cannot represent a row that wide");
    size_t const row_bytes = static_cast<size_t>(stride);
    if (height > std::numeric_limits<size_t>::max() / row_bytes)
        return make_error(prefix + "the size in bytes does not fit in memory addresses");
    size_t const bytes = row_bytes * height;
    // Refuse what the machine cannot hold before asking the allocator: with overcommit (or under a
    // sanitizer's allocator) a giant request may not fail cleanly.
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0 && bytes / static_cast<size_t>(page_size) >= static_cast<size_t>(pages))
        return make_error(
            prefix + "out of memory (" + std::to_string(bytes) + " bytes, more than the machine has)");
    if (auto fits = check_picture_memory(width, height); !fits)
        return make_error(std::move(fits).error());

    auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl);
    if (!impl)
        return make_error(prefix + "out of memory");
    impl->width = width;
    impl->height = height;
    impl->band_rows = band_rows;
    impl->stride = row_bytes;
    impl->mapping = map_zeroed(bytes);
    impl->pixels = impl->mapping.pixels;
    if (!impl->pixels)
        return make_error(prefix + "out of memory (" + std::to_string(bytes) + " bytes)");

    try {
        impl->bands.reserve((height + band_rows - 1) / band_rows);
        for (uint32_t row = 0; row < height; row += band_rows) {
            uint32_t const rows = std::min(band_rows, height - row);
            CairoSurface surface(cairo_image_surface_create_for_data(impl->pixels + row_bytes * row,
                CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(rows), stride));
            if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
                return make_error(prefix + "the rasteriser refused it ("
                    + cairo_status_to_string(cairo_surface_status(surface.get())) + ")");
            impl->bands.push_back({ row, rows, std::move(surface) });
        }
    } catch (const std::bad_alloc&) {
        return make_error(prefix + "out of memory");
    }
    return Canvas(std::move(impl));
}

uint32_t Canvas::width() const { return m_impl->width; }
uint32_t Canvas::height() const { return m_impl->height; }
uint32_t Canvas::band_rows() const { return m_impl->band_rows; }
uint8_t* Canvas::data()
{
    m_impl->settle();
    return m_impl->pixels;
}
const uint8_t* Canvas::data() const
{
    m_impl->settle();
    return m_impl->pixels;
}
size_t Canvas::stride() const { return m_impl->stride; }
Workers& Canvas::workers() const { return m_impl->workers; }

void Canvas::for_each_band_impl(double row_begin, double row_end, void (*call)(void*, cairo_t*), void* ctx)
{
    if (!(row_end > row_begin))
        return;
    m_impl->settle();
    double const first = std::max(0.0, std::floor(row_begin));
    double const last = std::min(static_cast<double>(m_impl->height), std::ceil(row_end));
    for (Band& band : m_impl->bands) {
        double const top = band.first_row;
        double const bottom = top + band.rows;
        if (bottom <= first || top >= last)
            continue;
        CairoContext cr(cairo_create(band.surface.get()));
        // The surface's own bounds clip the drawing to the band.
        cairo_translate(cr.get(), 0, -top);
        call(ctx, cr.get());
        cairo_surface_flush(band.surface.get());
    }
}

void Canvas::fill_with_linear_gradient(const std::vector<GradientStop>& stops)
{
    uint32_t const width = m_impl->width;
    if (m_impl->content != Impl::Content::Drawn) {
        m_impl->paint_everywhere([&](cairo_t* cr) { paint_gradient(cr, stops, width); });
        return;
    }
    // The gradient is constant down each column: draw one row with Cairo, then replicate it.
    std::vector<uint32_t> row(width, 0);
    {
        CairoSurface surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(row.data()),
            CAIRO_FORMAT_ARGB32, static_cast<int>(width), 1, static_cast<int>(width * 4)));
        CairoContext cr(cairo_create(surface.get()));
        paint_gradient(cr.get(), stops, width);
        cairo_surface_flush(surface.get());
    }
    bool const opaque = std::all_of(row.begin(), row.end(), [](uint32_t p) { return (p >> 24) == 0xff; });
    if (opaque) {
        // Source-over with an opaque source is a copy.
        m_impl->for_each_chunk(0, m_impl->height, [&](uint32_t first, uint32_t rows) {
            for (uint32_t y = first; y < first + rows; ++y)
                std::memcpy(m_impl->pixels + m_impl->stride * y, row.data(), size_t(width) * 4);
        });
        return;
    }
    CairoSurface row_surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(row.data()),
        CAIRO_FORMAT_ARGB32, static_cast<int>(width), 1, static_cast<int>(width * 4)));
    m_impl->draw_chunks(0, m_impl->height, [&](cairo_t* cr, uint32_t, uint32_t) {
        CairoPattern pattern(cairo_pattern_create_for_surface(row_surface.get()));
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern.get());
        cairo_paint(cr);
    });
}

void Canvas::fill_with_color(Color color)
{
    m_impl->paint_everywhere([&](cairo_t* cr) {
        set_source(cr, color);
        cairo_paint(cr);
    });
}

void Canvas::fill_path(const Path& path, Color color, double scale, FillRule rule)
{
    double top = std::numeric_limits<double>::infinity();
    double bottom = -top;
    for (const Path::Op& op : path.ops()) {
        if (op.kind == Path::Op::Kind::Close)
            continue;
        if (!std::isfinite(op.x) || !std::isfinite(op.y) || !std::isfinite(op.radius))
            return; // a coordinate that is not a number: nothing to paint
        double const r = op.kind == Path::Op::Kind::Circle ? std::abs(op.radius) : 0;
        double const a = (op.y - r) * scale, b = (op.y + r) * scale; // a scale may be negative
        top = std::min({ top, a, b });
        bottom = std::max({ bottom, a, b });
    }
    if (!std::isfinite(top) || !std::isfinite(bottom))
        return; // no figure (or a scale that is not finite)
    // One pixel of slack for anti-aliasing at the bounding box.
    top = std::clamp(std::floor(top - 1), 0.0, double(m_impl->height));
    bottom = std::clamp(std::ceil(bottom + 1), 0.0, double(m_impl->height));
    auto const row_top = uint32_t(top), row_bottom = uint32_t(bottom);
    auto fill = [&](cairo_t* cr, uint32_t first) {
        cairo_translate(cr, 0, -double(first));
        cairo_scale(cr, scale, scale);
        add_path(cr, path);
        cairo_identity_matrix(cr);
        cairo_set_fill_rule(
            cr, rule == FillRule::NonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        set_source(cr, color);
        cairo_fill(cr);
    };
    if (m_impl->content == Impl::Content::UniformRow) {
        m_impl->fill_path_over_uniform_rows(path, scale, row_top, row_bottom, fill);
        return;
    }
    m_impl->content = Impl::Content::Drawn;
    m_impl->draw_chunks(row_top, row_bottom, [&](cairo_t* cr, uint32_t first, uint32_t) { fill(cr, first); });
}

Canvas::Rgba Canvas::pixel(uint32_t x, uint32_t y) const
{
    uint32_t word;
    if (m_impl->content == Impl::Content::UniformRow)
        word = m_impl->uniform_row[x];
    else
        std::memcpy(&word, m_impl->pixels + m_impl->stride * y + size_t(x) * 4, 4);
    return { uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24) };
}

PixelBuffer Canvas::release_rgba_premultiplied() &&
{
    Impl& impl = *m_impl;
    impl.settle();
    size_t const row_bytes = size_t(impl.width) * 4;
    impl.for_each_chunk(0, impl.height, [&](uint32_t first, uint32_t rows) {
        for (uint32_t y = first; y < first + rows; ++y) {
            uint8_t* p = impl.pixels + impl.stride * y;
            for (uint8_t* const end = p + row_bytes; p != end; p += 4) {
                uint32_t word;
                std::memcpy(&word, p, 4);
                if constexpr (std::endian::native == std::endian::little) {
                    // A, R, G, B from the top byte down becomes the bytes R, G, B, A: swap R and B.
                    word = (word & 0xff00ff00u) | ((word >> 16) & 0xffu) | ((word & 0xffu) << 16);
                    std::memcpy(p, &word, 4);
                } else {
                    uint8_t const rgba[4]
                        = { uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24) };
                    std::memcpy(p, rgba, 4);
                }
            }
        }
    });
    // Cairo pads no ARGB32 row today; should it, the rows close up.
    if (impl.stride != row_bytes)
        for (uint32_t y = 1; y < impl.height; ++y)
            std::memmove(impl.pixels + row_bytes * y, impl.pixels + impl.stride * y, row_bytes);
    PixelBuffer buffer;
    buffer.m_base = impl.mapping.base;
    buffer.m_mapped = impl.mapping.size;
    buffer.m_data = impl.pixels;
    buffer.m_size = row_bytes * impl.height;
    impl.bands.clear(); // the surfaces view the memory that now belongs to the buffer
    impl.mapping = {};
    impl.pixels = nullptr;
    m_impl.reset();
    return buffer;
}

std::vector<uint8_t> Canvas::to_rgba_premultiplied() const
{
    m_impl->settle();
    size_t const width = m_impl->width;
    std::vector<uint8_t> out(width * m_impl->height * 4);
    uint8_t* dst = out.data();
    for (uint32_t y = 0; y < m_impl->height; ++y) {
        const uint8_t* src = m_impl->pixels + m_impl->stride * y;
        for (size_t x = 0; x < width; ++x, src += 4, dst += 4) {
            uint32_t word;
            std::memcpy(&word, src, 4);
            dst[0] = uint8_t(word >> 16);
            dst[1] = uint8_t(word >> 8);
            dst[2] = uint8_t(word);
            dst[3] = uint8_t(word >> 24);
        }
    }
    return out;
}

} // namespace generator::canvas
