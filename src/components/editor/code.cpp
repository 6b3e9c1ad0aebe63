#include "components/editor/code.h"

#include <algorithm>

#include "../../code.h" // the measuring of src/, not this folder's header
#include "stage_timing.h"

namespace generator::components {

namespace {

    constexpr float kCharWidth = 9.05f;

    // The text engine also ends a line at "\r", U+2028 and U+2029, while the box has one row per
    // "\n" line: such a character would push the last lines of the code out of the box. A "\r" before
    // "\n" ends its line anyway and is dropped; the others are shown as control pictures.
    std::string drawable_text(std::string_view code)
    {
        std::string out;
        out.reserve(code.size());
        for (size_t i = 0; i < code.size(); ++i) {
            char c = code[i];
            if (c == '\r') {
                if (i + 1 < code.size() && code[i + 1] == '\n')
                    continue;
                out += "\u240D"; // SYMBOL FOR CARRIAGE RETURN
            } else if (c == '\xE2' && i + 2 < code.size() && code[i + 1] == '\x80'
                && (code[i + 2] == '\xA8' || code[i + 2] == '\xA9')) {
                out += code[i + 2] == '\xA8' ? "\u2424" : "\u00B6"; // SYMBOL FOR NEWLINE, PILCROW SIGN
                i += 2;
            } else {
                out += c;
            }
        }
        return out;
    }

} // namespace

CodeLayout::CodeLayout(float line_height, float font_size,
    std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor,
    std::shared_ptr<PictureFonts> fonts, timing::CallTimer* timer)
    : m_line_height(line_height)
    , m_font_size(font_size)
    , m_params(std::move(params))
    , m_scale_factor(scale_factor)
    , m_fonts(fonts ? std::move(fonts)
                    : std::make_shared<PictureFonts>(m_params ? m_params->fonts_folder : std::string()))
    , m_timer(timer)
{
}

CodeLayout::~CodeLayout() = default;

void CodeLayout::set_code(std::string code) { m_code = std::move(code); }

void CodeLayout::highlight() const { (void)highlighted(); }

CodeLayout::Work& CodeLayout::work() const
{
    Work& w = highlighted();
    if (w.spans && !w.renderer)
        w.renderer
            = std::make_unique<FontRenderer>(m_font_size, m_line_height, m_scale_factor, m_fonts->get());
    return w;
}

CodeLayout::Work& CodeLayout::highlighted() const
{
    if (m_work)
        return *m_work;
    m_work = std::make_unique<Work>();
    Work& w = *m_work;
    const config::TakeSnapshotParams& params = *m_params;
    // The highlighter gets the text as it will be drawn; calc_wh measures the prepared text itself.
    w.highlight = std::make_unique<Highlight>(
        drawable_text(m_code), params.code_font_family, params.code_file_path, params.extension);
    {
        timing::StageScope stage(m_timer, timing::Stage::Highlighting);
        w.spans = w.highlight->parse(params.themes_folder, params.theme);
    }
    return w;
}

const CodeLayout::Measured& CodeLayout::measured() const
{
    if (m_measured)
        return *m_measured;
    TextSize by_bytes = calc_wh(m_code, kCharWidth, m_line_height);
    Measured m { { by_bytes.width, by_bytes.height }, false, {} };
    Work& w = work();
    // When highlighting fails the box keeps calc_wh's size (capped); the error surfaces when drawing.
    if (w.renderer) {
        // Rows are counted at the cap: a box narrower than the cap is as wide as its widest line.
        std::vector<FontRenderer::LineMeasure> lines
            = w.renderer->measure_lines(*w.spans, max_text_width_at(m_scale_factor));
        float drawn = 0;
        for (const FontRenderer::LineMeasure& line : lines)
            drawn = std::max(drawn, line.width);
        if (drawn > m.size.width) {
            // One pixel of slack: the box reaches the text engine in pixels, and a width rounded a
            // hair below the line's own would wrap it after all.
            m.size.width = drawn + 1.0f / m_scale_factor;
            m.widened = true;
        }
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rows > 1) {
                m.wraps.push_back({ i, lines[i].rows - 1 });
                m.size.height += float(lines[i].rows - 1) * m_line_height;
            }
    }
    m.size.width = std::min(m.size.width, max_text_width_at(m_scale_factor));
    m_measured = std::move(m);
    return *m_measured;
}

Dimensions CodeLayout::size() const { return measured().size; }

bool CodeLayout::widened() const { return measured().widened; }

const std::vector<CodeLayout::Wrap>& CodeLayout::wraps() const { return measured().wraps; }

Result<void, RenderError> CodeLayout::draw(
    canvas::Canvas& canvas, float x, float y, float width, float height) const
{
    Work& w = work();
    if (!w.spans)
        return make_error(w.spans.error());
    w.renderer->draw_text(canvas, std::move(*w.spans), x, y, width, height);
    // The sizes stay (style() must not change); the highlighter and its spans go.
    m_work.reset();
    return {};
}

Code::Code(std::string code, float line_height, float font_size,
    std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor)
    : Code(std::move(code),
        std::make_shared<CodeLayout>(line_height, font_size, std::move(params), scale_factor))
{
}

Code::Code(std::string code, std::shared_ptr<CodeLayout> layout)
    : m_layout(std::move(layout))
{
    m_layout->set_code(std::move(code));
}

Code::~Code() = default;

RawComponentStyle Code::style() const
{
    Dimensions measured = m_layout->size();
    RawComponentStyle style;
    style.width = Size::fixed(measured.width);
    style.height = Size::fixed(measured.height);
    return style;
}

Result<void, RenderError> Code::draw_self(
    canvas::Canvas& canvas, const ComponentContext&, RenderParams position, const ComponentStyle& style) const
{
    return m_layout->draw(canvas, position.x, position.y, style.width, style.height);
}

} // namespace generator::components
