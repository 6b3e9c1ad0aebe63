#pragma once

// Places the line-number column and the code side by side, 10 units below what stands above it.

#include "components/interface/component.h"

namespace generator::components {

class CodeBlock final : public Component {
public:
    explicit CodeBlock(Children children)
        : m_children(std::move(children))
    {
    }

    std::span<const std::unique_ptr<Component>> children() const override { return m_children; }
    RawComponentStyle style() const override;

private:
    Children m_children;
};

} // namespace generator::components
