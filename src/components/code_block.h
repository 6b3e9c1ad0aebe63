#pragma once

// Places the line-number column and the code side by side, 10 units below what stands above it,
// with the bands of highlighted lines behind them.

#include <cstdint>

#include "components/editor/code.h"
#include "components/interface/component.h"

namespace generator::components {

class CodeBlock final : public Component {
public:
    explicit CodeBlock(Children children)
        : m_children(std::move(children))
    {
    }
    // With the code's layout, the lines that highlight_lines names get a band behind them.
    CodeBlock(Children children, std::shared_ptr<const CodeLayout> code_layout, uint64_t line_count)
        : m_children(std::move(children))
        , m_code_layout(std::move(code_layout))
        , m_line_count(line_count)
    {
    }

    std::span<const std::unique_ptr<Component>> children() const override { return m_children; }
    RawComponentStyle style() const override;
    // Bands the block's full width behind the highlighted lines, all their rows high; nothing
    // without highlight_lines.
    Result<void, RenderError> draw_self(canvas::Canvas& canvas, const ComponentContext& context,
        RenderParams position, const ComponentStyle& style) const override;

private:
    Children m_children;
    std::shared_ptr<const CodeLayout> m_code_layout;
    uint64_t m_line_count = 0;
};

} // namespace generator::components
