#include "canvas/canvas.h"

#include <algorithm>
#include <bit>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <unistd.h>
#include <utility>

#include "canvas/cairo_handles.h"
#include "canvas/memory_guard.h"
#include "canvas/path_rows.h"
#include "canvas/pixel_memory.h"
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

    std::string size_text(uint32_t width, uint32_t height)
    {
        return std::to_string(width) + " x " + std::to_string(height) + " pixels";
    }

    void set_source(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

    // A Cairo surface over rows of a band's memory.
    CairoSurface surface_over(uint8_t* pixels, uint32_t width, uint32_t rows, size_t stride)
    {
        return CairoSurface(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32,
            static_cast<int>(width), static_cast<int>(rows), static_cast<int>(stride)));
    }

    CairoSurface surface_over_row(std::vector<uint32_t>& row)
    {
        return surface_over(reinterpret_cast<uint8_t*>(row.data()), uint32_t(row.size()), 1, row.size() * 4);
    }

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

    // Cairo holds device coordinates in 24.8 fixed point (up to 8,388,607 pixels): a path that
    // reaches further than this from a band's top (the window of a picture of millions of rows) is
    // first cut to the band's rows, in pixels. Cutting a figure at a horizontal line keeps every
    // edge crossing the rows inside as it was, so those rows are covered as before.
    constexpr double kFarPixels = double(1 << 22);

    struct Point {
        double x, y;
    };

    // Sutherland-Hodgman against y >= low (keep_below false) or y <= high.
    std::vector<Point> clip_figure(const std::vector<Point>& in, double limit, bool keep_above_limit)
    {
        std::vector<Point> out;
        auto inside = [&](const Point& p) { return keep_above_limit ? p.y <= limit : p.y >= limit; };
        for (size_t i = 0; i < in.size(); ++i) {
            Point const& a = in[i];
            Point const& b = in[(i + 1) % in.size()];
            if (inside(a))
                out.push_back(a);
            if (inside(a) != inside(b)) {
                double const t = (limit - a.y) / (b.y - a.y);
                out.push_back({ a.x + t * (b.x - a.x), limit });
            }
        }
        return out;
    }

    void add_path_cut_to_rows(cairo_t* cr, const Path& path, double scale, double low, double high)
    {
        std::vector<Point> figure;
        auto flush = [&] {
            if (figure.size() >= 2) {
                std::vector<Point> cut = clip_figure(clip_figure(figure, low, false), high, true);
                for (size_t i = 0; i < cut.size(); ++i)
                    (i == 0 ? cairo_move_to : cairo_line_to)(cr, cut[i].x, cut[i].y);
                if (!cut.empty())
                    cairo_close_path(cr);
            }
            figure.clear();
        };
        for (const Path::Op& op : path.ops()) {
            switch (op.kind) {
            case Path::Op::Kind::MoveTo:
                flush();
                figure.push_back({ op.x * scale, op.y * scale });
                break;
            case Path::Op::Kind::LineTo:
                figure.push_back({ op.x * scale, op.y * scale });
                break;
            case Path::Op::Kind::Circle: {
                flush();
                double const cy = op.y * scale, r = std::abs(op.radius * scale);
                if (cy + r < low || cy - r > high)
                    break; // wholly outside the rows: it covers none of them
                cairo_new_sub_path(cr);
                cairo_arc(cr, op.x * scale, cy, r, 0, 2 * M_PI);
                cairo_close_path(cr);
                break;
            }
            case Path::Op::Kind::Close:
                flush();
                break;
            }
        }
        flush();
    }

    // A path fill as it is kept: fill(cr, first) draws it on a surface whose row 0 is canvas row first.
    struct PathFill {
        Path path;
        Color color;
        double scale;
        FillRule rule;
        double top, bottom; // pixel rows the path reaches

        void fill(cairo_t* cr, uint32_t first, uint32_t rows) const
        {
            cairo_translate(cr, 0, -double(first));
            if (std::max(std::abs(top - first), std::abs(bottom - first)) < kFarPixels) {
                cairo_scale(cr, scale, scale);
                add_path(cr, path);
                cairo_identity_matrix(cr);
            } else {
                add_path_cut_to_rows(cr, path, scale, double(first) - 2, double(first) + rows + 2);
                cairo_identity_matrix(cr);
            }
            cairo_set_fill_rule(
                cr, rule == FillRule::NonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
            set_source(cr, color);
            cairo_fill(cr);
        }
    };

    // Rows [first, first + rows) of the canvas in memory.
    struct BandView {
        uint8_t* pixels; // row `first`
        size_t stride;
        uint32_t width;
        uint32_t first;
        uint32_t rows;

        uint8_t* row(uint32_t y) const { return pixels + stride * (y - first); }
        CairoSurface surface(uint32_t from, uint32_t to) const
        {
            return surface_over(row(from), width, to - from, stride);
        }
    };

    // An operation kept for later: it draws its rows [row_begin, row_end) of every band it meets,
    // either at once or through what prepare gives for the band.
    struct KeptOp {
        uint32_t row_begin, row_end;
        std::function<void(const BandView& band, uint32_t from, uint32_t to)> draw;
        Canvas::BandPreparer prepare;
    };

    // Runs a band's paint on a surface of the band's rows, in whole-canvas coordinates.
    void run_band_paint(const BandView& band, const Canvas::BandPaint& paint)
    {
        CairoSurface surface = band.surface(band.first, band.first + band.rows);
        CairoContext cr(cairo_create(surface.get()));
        cairo_translate(cr.get(), 0, -double(band.first));
        paint(cr.get());
        cairo_surface_flush(surface.get());
    }

} // namespace

struct Canvas::Impl {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;
    Workers workers;

    // What lies under the kept operations: nothing, one row repeated on every row (a paint of the
    // whole canvas over such content), or that row with a path filled over it.
    enum class Content { Transparent, UniformRow, Drawn };
    Content content = Content::Transparent;
    bool base_uniform = false;
    std::vector<uint32_t> uniform_row;
    struct UniformPath {
        PathFill fill;
        uint32_t row_top, row_bottom;
        struct Run {
            RowRun rows;
            std::vector<uint32_t> pixels;
        };
        std::vector<Run> runs;
    };
    std::optional<UniformPath> uniform_path;
    std::vector<KeptOp> ops;

    // The whole picture, once drawn for the whole-picture accessors.
    mutable PixelMemory whole;

    // The whole pixel rows [row_begin, row_end) meets within the picture, none when it meets none;
    // either way the picture counts as drawn over from now on.
    std::optional<std::pair<uint32_t, uint32_t>> rows_drawn_over(double row_begin, double row_end)
    {
        double const first = std::max(0.0, std::floor(row_begin));
        double const last = std::min(static_cast<double>(height), std::ceil(row_end));
        whole = {};
        content = Content::Drawn;
        if (!(first < last))
            return std::nullopt;
        return std::pair { uint32_t(first), uint32_t(last) };
    }

    void keep(uint32_t row_begin, uint32_t row_end,
        std::function<void(const BandView&, uint32_t, uint32_t)> draw, Canvas::BandPreparer prepare = {})
    {
        whole = {};
        content = Content::Drawn;
        if (row_begin < row_end)
            ops.push_back({ row_begin, row_end, std::move(draw), std::move(prepare) });
    }

    // A whole-canvas paint: paint(cr) on a Cairo context. With content the same on every row it is
    // painted once, on that row.
    template<typename Fn> void paint_everywhere(Fn paint)
    {
        whole = {};
        if (content == Content::Drawn) {
            keep(0, height, [paint](const BandView& band, uint32_t from, uint32_t to) {
                CairoSurface surface = band.surface(from, to);
                CairoContext cr(cairo_create(surface.get()));
                paint(cr.get());
                cairo_surface_flush(surface.get());
            });
            return;
        }
        if (content == Content::Transparent)
            uniform_row.assign(width, 0);
        CairoSurface row = surface_over_row(uniform_row);
        CairoContext cr(cairo_create(row.get()));
        paint(cr.get());
        cairo_surface_flush(row.get());
        content = Content::UniformRow;
        base_uniform = true;
    }

    void copy_uniform_row(const BandView& band, uint32_t from, uint32_t to) const
    {
        for (uint32_t y = from; y < to; ++y)
            std::memcpy(band.row(y), uniform_row.data(), size_t(width) * 4);
    }

    // Rows [from, to) of the base: a run's row, or the uniform row and then the path.
    void draw_uniform_path(const BandView& band, uint32_t from, uint32_t to) const
    {
        const UniformPath& up = *uniform_path;
        auto run = std::lower_bound(up.runs.begin(), up.runs.end(), from,
            [](const UniformPath::Run& r, uint32_t y) { return r.rows.first + r.rows.rows <= y; });
        for (uint32_t y = from; y < to;) {
            if (run != up.runs.end() && run->rows.first <= y) {
                uint32_t const stop = std::min(to, run->rows.first + run->rows.rows);
                for (; y < stop; ++y)
                    std::memcpy(band.row(y), run->pixels.data(), size_t(width) * 4);
                ++run;
                continue;
            }
            uint32_t const stop = std::min(to, run != up.runs.end() ? run->rows.first : to);
            copy_uniform_row(band, y, stop);
            uint32_t const draw_begin = std::max(y, up.row_top), draw_end = std::min(stop, up.row_bottom);
            if (draw_begin < draw_end) {
                CairoSurface surface = band.surface(draw_begin, draw_end);
                CairoContext cr(cairo_create(surface.get()));
                up.fill.fill(cr.get(), draw_begin, draw_end - draw_begin);
                cairo_surface_flush(surface.get());
            }
            y = stop;
        }
    }

    // One band of at most kMaxBandRows rows.
    enum class Part { All, Base, Kept };

    // paints: the band's prepared paints, one per kept operation (only prepared ones set).
    void render(const BandView& band, Part part, const std::vector<Canvas::BandPaint>* paints) const
    {
        uint32_t const from = band.first, to = band.first + band.rows;
        if (part != Part::Kept) {
            if (uniform_path)
                draw_uniform_path(band, from, to);
            else if (base_uniform)
                copy_uniform_row(band, from, to);
            else
                for (uint32_t y = from; y < to; ++y)
                    std::memset(band.row(y), 0, size_t(width) * 4);
        }
        if (part == Part::Base)
            return;
        for (size_t i = 0; i < ops.size(); ++i) {
            const KeptOp& op = ops[i];
            uint32_t const a = std::max(from, op.row_begin), b = std::min(to, op.row_end);
            if (a >= b)
                continue;
            if (!op.prepare)
                op.draw(band, a, b);
            else if (paints && i < paints->size() && (*paints)[i])
                run_band_paint(band, (*paints)[i]);
        }
    }

    // The pieces of at most kMaxBandRows rows that rows [first_row, first_row + rows) are drawn in,
    // cut to the picture: f(piece index, first row, rows).
    template<typename Fn> void for_each_piece(uint32_t first_row, uint32_t rows, Fn f) const
    {
        if (first_row >= height)
            return;
        rows = std::min(rows, height - first_row);
        for (uint32_t done = 0, k = 0; done < rows; ++k) {
            uint32_t const n = std::min(kMaxBandRows, rows - done);
            f(k, done, first_row + done, n);
            done += n;
        }
    }

    Canvas::PreparedBand prepare(uint32_t first_row, uint32_t rows) const
    {
        Canvas::PreparedBand band;
        band.m_first_row = first_row;
        band.m_rows = rows;
        for_each_piece(first_row, rows, [&](uint32_t, uint32_t, uint32_t first, uint32_t n) {
            std::vector<Canvas::BandPaint>& paints = band.m_paints.emplace_back();
            for (size_t i = 0; i < ops.size(); ++i) {
                const KeptOp& op = ops[i];
                if (!op.prepare || std::max(first, op.row_begin) >= std::min(first + n, op.row_end))
                    continue;
                paints.resize(ops.size());
                paints[i] = op.prepare(double(first), double(first + n));
            }
        });
        return band;
    }

    void render_prepared(
        const Canvas::PreparedBand& band, uint8_t* pixels, size_t row_stride, Part part = Part::All) const
    {
        for_each_piece(
            band.m_first_row, band.m_rows, [&](uint32_t k, uint32_t done, uint32_t first, uint32_t n) {
                render({ pixels + row_stride * done, row_stride, width, first, n }, part,
                    k < band.m_paints.size() ? &band.m_paints[k] : nullptr);
            });
    }

    // Piece by piece, so that only one piece's preparations are held at a time.
    void render_rows(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t row_stride) const
    {
        for_each_piece(first_row, rows, [&](uint32_t, uint32_t done, uint32_t first, uint32_t n) {
            render_prepared(prepare(first, n), pixels + row_stride * done, row_stride);
        });
    }

    // The whole picture in `whole`; null when the memory cannot be had.
    const uint8_t* whole_pixels() const
    {
        if (!whole.data()) {
            if (!check_picture_memory(width, height))
                return nullptr;
            whole = PixelMemory(stride * height);
            if (whole.data())
                render_rows(0, height, whole.data(), stride);
        }
        return whole.data();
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
    std::string const prefix = "Cannot create a canvas of " + size_text(width, height) + ": ";
    if (width == 0 || height == 0)
        return make_error(prefix + "width and height must be at least 1 pixel");
    if (width > kMaxWidth)
        return make_error(
            prefix + "the width exceeds the rasteriser's limit of " + std::to_string(kMaxWidth) + " pixels");
    if (height > kMaxHeight)
        return make_error(prefix + "the height exceeds the PNG format's limit of "
            + std::to_string(kMaxHeight) + " pixels");
    int const stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
    if (stride <= 0)
        return make_error(prefix + "the rasteriser cannot represent a row that wide");

    // nothrow by hand: running out of memory here is an error value, not an exception.
    auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl);
    if (!impl)
        return make_error(prefix + "out of memory");
    impl->width = width;
    impl->height = height;
    impl->stride = static_cast<size_t>(stride);
    return Canvas(std::move(impl));
}

uint32_t Canvas::width() const { return m_impl->width; }
uint32_t Canvas::height() const { return m_impl->height; }
size_t Canvas::stride() const { return m_impl->stride; }
Workers& Canvas::workers() const { return m_impl->workers; }
const uint8_t* Canvas::data() const { return m_impl->whole_pixels(); }

void Canvas::render_rows(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride) const
{
    m_impl->render_rows(first_row, rows, pixels, stride);
}

Canvas::PreparedBand::PreparedBand() = default;
Canvas::PreparedBand::~PreparedBand() = default;
Canvas::PreparedBand::PreparedBand(PreparedBand&&) noexcept = default;
Canvas::PreparedBand& Canvas::PreparedBand::operator=(PreparedBand&&) noexcept = default;

Canvas::PreparedBand Canvas::prepare_band(uint32_t first_row, uint32_t rows) const
{
    return m_impl->prepare(first_row, rows);
}

void Canvas::render_prepared(const PreparedBand& band, uint8_t* pixels, size_t stride) const
{
    m_impl->render_prepared(band, pixels, stride);
}

void Canvas::render_base_rows(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride) const
{
    PreparedBand band;
    band.m_first_row = first_row;
    band.m_rows = rows;
    m_impl->render_prepared(band, pixels, stride, Impl::Part::Base);
}

void Canvas::render_kept_rows(const PreparedBand& band, uint8_t* pixels, size_t stride) const
{
    m_impl->render_prepared(band, pixels, stride, Impl::Part::Kept);
}

void Canvas::render_kept_rows(uint32_t first_row, uint32_t rows, uint8_t* pixels, size_t stride) const
{
    render_kept_rows(prepare_band(first_row, rows), pixels, stride);
}

void Canvas::paint_rows(double row_begin, double row_end, RowPainter paint)
{
    if (!(row_end > row_begin))
        return;
    auto const rows = m_impl->rows_drawn_over(row_begin, row_end);
    if (!rows)
        return;
    // The painter gets the whole band, as one surface of the band's rows clips it.
    m_impl->keep(
        rows->first, rows->second, [paint = std::move(paint)](const BandView& band, uint32_t, uint32_t) {
            run_band_paint(
                band, [&](cairo_t* cr) { paint(cr, double(band.first), double(band.first + band.rows)); });
        });
}

void Canvas::prepare_rows(double row_begin, double row_end, BandPreparer prepare)
{
    if (!(row_end > row_begin) || !prepare)
        return;
    auto const rows = m_impl->rows_drawn_over(row_begin, row_end);
    if (!rows)
        return;
    m_impl->keep(rows->first, rows->second, {}, std::move(prepare));
}

void Canvas::write_rows(uint32_t row_begin, uint32_t row_end, RowWriter write)
{
    row_end = std::min(row_end, m_impl->height);
    m_impl->whole = {};
    m_impl->content = Impl::Content::Drawn;
    m_impl->keep(
        row_begin, row_end, [write = std::move(write)](const BandView& band, uint32_t from, uint32_t to) {
            write(from, to - from, band.row(from), band.stride);
        });
}

void Canvas::fill_with_linear_gradient(const std::vector<GradientStop>& stops)
{
    uint32_t const width = m_impl->width;
    if (m_impl->content != Impl::Content::Drawn) {
        m_impl->paint_everywhere([stops, width](cairo_t* cr) { paint_gradient(cr, stops, width); });
        return;
    }
    // The gradient is constant down each column: draw one row with Cairo, then replicate it.
    auto row = std::make_shared<std::vector<uint32_t>>(width, 0);
    {
        CairoSurface surface = surface_over_row(*row);
        CairoContext cr(cairo_create(surface.get()));
        paint_gradient(cr.get(), stops, width);
        cairo_surface_flush(surface.get());
    }
    bool const opaque = std::all_of(row->begin(), row->end(), [](uint32_t p) { return (p >> 24) == 0xff; });
    if (opaque) {
        // Source-over with an opaque source is a copy.
        m_impl->keep(0, m_impl->height, [row](const BandView& band, uint32_t from, uint32_t to) {
            for (uint32_t y = from; y < to; ++y)
                std::memcpy(band.row(y), row->data(), row->size() * 4);
        });
        return;
    }
    m_impl->keep(0, m_impl->height, [row](const BandView& band, uint32_t from, uint32_t to) {
        CairoSurface row_surface = surface_over_row(*row);
        CairoSurface surface = band.surface(from, to);
        CairoContext cr(cairo_create(surface.get()));
        CairoPattern pattern(cairo_pattern_create_for_surface(row_surface.get()));
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
        cairo_set_source(cr.get(), pattern.get());
        cairo_paint(cr.get());
        cairo_surface_flush(surface.get());
    });
}

void Canvas::fill_with_color(Color color)
{
    m_impl->paint_everywhere([color](cairo_t* cr) {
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
    PathFill fill { path, color, scale, rule, top, bottom };
    // One pixel of slack for anti-aliasing at the bounding box.
    top = std::clamp(std::floor(top - 1), 0.0, double(m_impl->height));
    bottom = std::clamp(std::ceil(bottom + 1), 0.0, double(m_impl->height));
    auto const row_top = uint32_t(top), row_bottom = uint32_t(bottom);
    m_impl->whole = {};
    if (m_impl->content == Impl::Content::UniformRow) {
        // Over runs of rows where the path's coverage repeats, one row drawn by Cairo now stands for
        // them all: the same pixels, since the same edges cross the same background at the same x
        // on every row.
        Impl::UniformPath up { std::move(fill), row_top, row_bottom, {} };
        for (RowRun const& r : repeating_rows(path, scale, row_top, row_bottom)) {
            Impl::UniformPath::Run run { r, m_impl->uniform_row };
            CairoSurface surface = surface_over_row(run.pixels);
            CairoContext cr(cairo_create(surface.get()));
            up.fill.fill(cr.get(), r.first, 1);
            cairo_surface_flush(surface.get());
            up.runs.push_back(std::move(run));
        }
        m_impl->uniform_path = std::move(up);
        m_impl->content = Impl::Content::Drawn;
        return;
    }
    m_impl->keep(
        row_top, row_bottom, [fill = std::move(fill)](const BandView& band, uint32_t from, uint32_t to) {
            CairoSurface surface = band.surface(from, to);
            CairoContext cr(cairo_create(surface.get()));
            fill.fill(cr.get(), from, to - from);
            cairo_surface_flush(surface.get());
        });
}

Canvas::Rgba Canvas::pixel(uint32_t x, uint32_t y) const
{
    uint32_t word = 0;
    if (const uint8_t* pixels = m_impl->whole_pixels())
        std::memcpy(&word, pixels + m_impl->stride * y + size_t(x) * 4, 4);
    return { uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24) };
}

namespace {

    // Cairo's words (A, R, G, B from the top byte down) as the bytes R, G, B, A, in place.
    void words_to_rgba(uint8_t* p, size_t pixels)
    {
        for (uint8_t* const end = p + pixels * 4; p != end; p += 4) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            if constexpr (std::endian::native == std::endian::little) {
                word = (word & 0xff00ff00u) | ((word >> 16) & 0xffu) | ((word & 0xffu) << 16);
                std::memcpy(p, &word, 4);
            } else {
                uint8_t const rgba[4]
                    = { uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24) };
                std::memcpy(p, rgba, 4);
            }
        }
    }

} // namespace

std::vector<uint8_t> Canvas::to_rgba_premultiplied() const
{
    size_t const width = m_impl->width;
    std::vector<uint8_t> out(width * m_impl->height * 4);
    const uint8_t* pixels = m_impl->whole_pixels();
    if (!pixels)
        throw std::bad_alloc();
    for (uint32_t y = 0; y < m_impl->height; ++y) {
        std::memcpy(out.data() + width * 4 * y, pixels + m_impl->stride * y, width * 4);
        words_to_rgba(out.data() + width * 4 * y, width);
    }
    return out;
}

} // namespace generator::canvas
