#pragma once

// The column of line numbers left of the code, counted on the code as the caller gave it. Without
// a start number it is not drawn but keeps its right margin in the layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/editor/code.h"
#include "components/interface/component.h"
#include "text.h"

namespace generator::components {

class LineNumber final : public Component {
public:
    // One entry per "\n"-separated piece of `code` (so a final "\n" gets a number of its own),
    // numbered from `start`, right-aligned with spaces to the digit count of the largest number.
    // With the layout of the code beside it, a line that wraps there keeps its number beside its
    // first row and leaves the rows below it blank.
    static LineNumber create(std::string_view code, std::optional<uint64_t> start, float line_height,
        std::shared_ptr<const CodeLayout> code_layout = nullptr);

    std::span<const std::unique_ptr<Component>> children() const override { return {}; }
    bool render_condition() const override { return m_visible; }
    // Fixed(digits x 9.05) x Fixed((entries + rows the code's lines wrap onto) x line height),
    // margin right 10.
    RawComponentStyle style() const override;
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

    const std::vector<std::string>& lines() const { return m_lines; }
    size_t number_width() const { return m_number_width; }
    // The column's text: the entries one per row, with a blank row for every row a line wraps onto.
    std::string text() const;

    // Without settings that change it (PictureColors::line_number).
    static constexpr TextColor kColor { 0x49, 0x51, 0x62, 0xFF };

private:
    LineNumber() = default;
    static const std::vector<CodeLayout::Wrap>& no_wraps();

    std::vector<std::string> m_lines;
    size_t m_number_width = 0;
    float m_line_height = 0;
    bool m_visible = false;
    std::shared_ptr<const CodeLayout> m_code_layout;
};

} // namespace generator::components
