#include "components/editor/code.h"

#include "../../code.h" // the measuring of src/, not this folder's header
#include "stage_timing.h"

namespace generator::components {

namespace {

    constexpr float char_width = 9.05f;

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

Code::Code(std::string code, float line_height, float font_size,
    std::shared_ptr<const config::TakeSnapshotParams> params, float scale_factor)
    : m_code(std::move(code))
    , m_line_height(line_height)
    , m_font_size(font_size)
    , m_params(std::move(params))
    , m_scale_factor(scale_factor)
{
}

Code::~Code() = default;

Code::Work& Code::work() const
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
        timing::StageScope stage(timing::Stage::Highlighting);
        w.spans = w.highlight->parse(params.themes_folder, params.theme);
    }
    if (w.spans) {
        timing::StageScope stage(timing::Stage::FontSystem);
        w.renderer
            = std::make_unique<FontRenderer>(m_font_size, m_line_height, m_scale_factor, params.fonts_folder);
    }
    return w;
}

Dimensions Code::size() const
{
    if (m_size)
        return *m_size;
    TextSize measured = calc_wh(m_code, char_width, m_line_height);
    Dimensions size { measured.width, measured.height };
    Work& w = work();
    // When highlighting fails the box keeps calc_wh's size; the error surfaces when drawing.
    if (w.renderer) {
        float drawn = w.renderer->measure_width(*w.spans);
        if (drawn > size.width) {
            // One pixel of slack: the box reaches the text engine in pixels, and a width rounded a
            // hair below the line's own would wrap it after all.
            size.width = drawn + 1.0f / m_scale_factor;
            m_widened = true;
        }
    }
    m_size = size;
    return size;
}

bool Code::widened() const
{
    size();
    return m_widened;
}

RawComponentStyle Code::style() const
{
    Dimensions measured = size();
    RawComponentStyle style;
    style.width = Size::fixed(measured.width);
    style.height = Size::fixed(measured.height);
    return style;
}

Result<void, RenderError> Code::draw_self(
    canvas::Canvas& canvas, const ComponentContext&, RenderParams position, const ComponentStyle& style) const
{
    Work& w = work();
    if (!w.spans)
        return make_error(w.spans.error());
    w.renderer->draw_text(canvas, std::move(*w.spans), position.x, position.y, style.width, style.height);
    // The size stays (style() must not change); the highlighter and the font system go.
    m_work.reset();
    return {};
}

} // namespace generator::components
