/*
 * Builds the message from the kind and, for the kinds that carry one, the payload.
 */
#include "components/interface/render_error.h"

namespace generator {

std::string RenderError::message() const
{
    switch (m_kind) {
    case Kind::HighlightCodeFailed:
        return "Highlight code failed!";
    case Kind::NoSuchHighlightSyntax:
        return "No such highlight syntax for " + m_payload;
    case Kind::UnknownBackgroundTheme:
        return "Unable to parse unknown background theme " + m_payload;
    case Kind::InvalidHexColor:
        return "Invalid hex color " + m_payload;
    case Kind::NoSuchFile:
        return "No such file " + m_payload;
    }
    // Only a value outside the enumerators gets here; it gives an empty message.
    return {};
}

} // namespace generator
