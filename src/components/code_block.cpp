/*
 * Sets just the top margin; other style values keep their defaults.
 */
#include "components/code_block.h"

namespace generator::components {

RawComponentStyle CodeBlock::style() const
{
    RawComponentStyle style;
    style.margin.top = 10.0f;
    return style;
}

} // namespace generator::components
