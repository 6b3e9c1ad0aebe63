#pragma once

// The one error of the drawing pipeline. It travels unchanged from the component that raised it
// up to the operation, where it becomes the host error's message.

#include <string>

namespace generator {

class RenderError {
public:
    enum class Kind {
        HighlightCodeFailed,
        NoSuchHighlightSyntax,
        UnknownBackgroundTheme,
        InvalidHexColor,
        NoSuchFile,
    };

    RenderError() = default;

    static RenderError highlight_code_failed() { return RenderError(Kind::HighlightCodeFailed, {}); }
    static RenderError no_such_highlight_syntax(std::string name)
    {
        return RenderError(Kind::NoSuchHighlightSyntax, std::move(name));
    }
    static RenderError unknown_background_theme(std::string theme)
    {
        return RenderError(Kind::UnknownBackgroundTheme, std::move(theme));
    }
    static RenderError invalid_hex_color(std::string color)
    {
        return RenderError(Kind::InvalidHexColor, std::move(color));
    }
    static RenderError no_such_file(std::string path)
    {
        return RenderError(Kind::NoSuchFile, std::move(path));
    }

    Kind kind() const { return m_kind; }
    const std::string& payload() const { return m_payload; }

    // Fixed prefix immediately followed by the payload, no quoting, no final punctuation.
    std::string message() const;

    bool operator==(const RenderError&) const = default;

private:
    RenderError(Kind kind, std::string payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {
    }

    Kind m_kind = Kind::HighlightCodeFailed;
    std::string m_payload;
};

} // namespace generator
