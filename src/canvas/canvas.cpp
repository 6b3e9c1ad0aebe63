#include "canvas/canvas.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "canvas/cairo_handles.h"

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
    // cost more than filling the canvas) by a factor of 512.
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

} // namespace

struct Canvas::Impl {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t band_rows = 0;
    size_t stride = 0;
    uint8_t* pixels = nullptr;
    Mapping mapping;
    std::vector<Band> bands;

    ~Impl()
    {
        bands.clear(); // the surfaces view the buffer: release them first
        if (mapping.base)
            munmap(mapping.base, mapping.size);
    }
};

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
uint8_t* Canvas::data() { return m_impl->pixels; }
const uint8_t* Canvas::data() const { return m_impl->pixels; }
size_t Canvas::stride() const { return m_impl->stride; }

void Canvas::for_each_band_impl(double row_begin, double row_end, void (*call)(void*, cairo_t*), void* ctx)
{
    if (!(row_end > row_begin))
        return;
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
    // The gradient is constant down each column: draw one row with Cairo, then replicate it.
    std::vector<uint32_t> row(width, 0);
    {
        CairoSurface surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(row.data()),
            CAIRO_FORMAT_ARGB32, static_cast<int>(width), 1, static_cast<int>(width * 4)));
        CairoContext cr(cairo_create(surface.get()));
        CairoPattern pattern(cairo_pattern_create_linear(0, 0, width, 0));
        for (const GradientStop& stop : stops)
            cairo_pattern_add_color_stop_rgba(pattern.get(), stop.offset, stop.color.red, stop.color.green,
                stop.color.blue, stop.color.alpha);
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
        cairo_set_source(cr.get(), pattern.get());
        cairo_paint(cr.get());
        cairo_surface_flush(surface.get());
    }

    bool const opaque = std::all_of(row.begin(), row.end(), [](uint32_t p) { return (p >> 24) == 0xff; });
    if (opaque) {
        // Source-over with an opaque source is a copy.
        for (uint32_t y = 0; y < m_impl->height; ++y)
            std::memcpy(m_impl->pixels + m_impl->stride * y, row.data(), width * 4);
        return;
    }
    CairoSurface row_surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(row.data()),
        CAIRO_FORMAT_ARGB32, static_cast<int>(width), 1, static_cast<int>(width * 4)));
    for_each_band(0, m_impl->height, [&](cairo_t* cr) {
        CairoPattern pattern(cairo_pattern_create_for_surface(row_surface.get()));
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern.get());
        cairo_paint(cr);
    });
}

void Canvas::fill_with_color(Color color)
{
    for_each_band(0, m_impl->height, [&](cairo_t* cr) {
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
        double const r = op.kind == Path::Op::Kind::Circle ? std::abs(op.radius) : 0;
        top = std::min(top, (op.y - r) * scale);
        bottom = std::max(bottom, (op.y + r) * scale);
    }
    // One pixel of slack for anti-aliasing at the bounding box.
    for_each_band(top - 1, bottom + 1, [&](cairo_t* cr) {
        cairo_scale(cr, scale, scale);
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
        cairo_identity_matrix(cr);
        cairo_set_fill_rule(
            cr, rule == FillRule::NonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        set_source(cr, color);
        cairo_fill(cr);
    });
}

Canvas::Rgba Canvas::pixel(uint32_t x, uint32_t y) const
{
    uint32_t word;
    std::memcpy(&word, m_impl->pixels + m_impl->stride * y + size_t(x) * 4, 4);
    return { uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24) };
}

std::vector<uint8_t> Canvas::to_rgba_premultiplied() const
{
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
