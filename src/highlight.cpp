#include "highlight.h"

#include <filesystem>

#include "config.h"
#include "textmate/collection/collection.h"
#include "textmate/registry.h"
#include "textmate/theme/theme_load.h"
#include "textmate/tokenizer.h"
#include "util/whole_file.h"

namespace generator {

namespace {

    using textmate::GrammarInfo;

    bool valid_utf8(std::string_view text)
    {
        std::size_t i = 0;
        while (i < text.size()) {
            auto c = static_cast<unsigned char>(text[i]);
            std::size_t length = c < 0x80 ? 1
                : (c >> 5) == 0x6         ? 2
                : (c >> 4) == 0xE         ? 3
                : (c >> 3) == 0x1E        ? 4
                                          : 0;
            if (length == 0 || i + length > text.size())
                return false;
            uint32_t code = length == 1 ? c : c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80)
                    return false;
                code = (code << 6) | (next & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            static constexpr uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
            if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
                return false;
            i += length;
        }
        return true;
    }

    // The last component of the path, or the empty text when it has none or it is not UTF-8.
    std::string file_name_of(const std::string& path)
    {
        std::string name = std::filesystem::path(path).filename().string();
        if (name == "." || name == ".." || !valid_utf8(name))
            return {};
        return name;
    }

    // The text after the last dot of the file name; none when the only dot is the first character.
    std::string extension_of(const std::string& file_name)
    {
        auto dot = file_name.rfind('.');
        if (dot == std::string::npos || dot == 0)
            return {};
        return file_name.substr(dot + 1);
    }

    // First lines longer than this are cut: the first-line patterns look at a line's start (an
    // interpreter line, a mode line, an XML declaration).
    constexpr std::size_t kFirstLineLimit = 4096;

    // The first line of the file, up to and including its "\n". Nothing when the file cannot be
    // opened or read, is not a regular file (a FIFO would block, /dev/zero has no end), or the line
    // is not UTF-8.
    std::optional<std::string> read_first_line(const std::string& path)
    {
        auto read = util::read_file_start(path.c_str(), kFirstLineLimit, '\n');
        if (!read)
            return std::nullopt;
        std::string line = std::move(*read);
        if (line.size() >= kFirstLineLimit && line.back() != '\n') {
            // Cut at a character boundary so that a long valid line stays valid.
            while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
                line.pop_back();
            if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0)
                line.pop_back();
        }
        if (!valid_utf8(line))
            return std::nullopt;
        return line;
    }

    // Weight and style by the exact font-style flags; a token both bold and italic is drawn bold
    // italic (a theme asking for both must not get neither).
    void apply_font_style(uint8_t flags, TextAttributes& attributes)
    {
        flags &= textmate::FontStyleBold | textmate::FontStyleUnderline | textmate::FontStyleItalic;
        bool bold = flags & textmate::FontStyleBold;
        bool italic = flags & textmate::FontStyleItalic;
        if (bold && italic) {
            attributes.weight = 700;
            attributes.style = FontStyle::Italic;
        } else if (flags == textmate::FontStyleBold) {
            attributes.weight = 700;
        } else if (flags == textmate::FontStyleItalic) {
            attributes.style = FontStyle::Italic;
        }
    }

    // A slice of the code and the scopes of its token; no scopes: the theme's default style.
    struct Piece {
        std::size_t start;
        std::size_t end;
        const textmate::ScopeStack* scopes;
    };

    // The code's lines tokenized in order, as slices of the whole code. Each line is given without
    // its terminator ("\n" or "\r\n"), which joins the line's last slice.
    std::vector<Piece> tokenize(std::string_view code, textmate::LineTokenizer& tokenizer)
    {
        std::vector<Piece> pieces;
        std::size_t line_start = 0;
        while (line_start < code.size()) {
            auto newline = code.find('\n', line_start);
            std::size_t line_end = newline == std::string_view::npos ? code.size() : newline + 1;
            std::size_t content_end = newline == std::string_view::npos ? code.size() : newline;
            if (content_end > line_start && code[content_end - 1] == '\r'
                && newline != std::string_view::npos)
                --content_end;
            std::string_view content = code.substr(line_start, content_end - line_start);

            std::size_t first_piece = pieces.size();
            std::size_t at = 0; // within the line
            for (const auto& token : tokenizer.tokenize_line(content)) {
                std::size_t start = std::max<std::size_t>(token.start, at);
                std::size_t end = std::min<std::size_t>(token.end, content.size());
                if (end <= start)
                    continue;
                if (start > at) // a gap the tokenizer left: keep the text, in the default style
                    pieces.push_back({ line_start + at, line_start + start, nullptr });
                pieces.push_back({ line_start + start, line_start + end, token.scopes });
                at = end;
            }
            // The rest of the line (normally just its terminator) joins the line's last slice.
            if (line_start + at < line_end) {
                if (pieces.size() > first_piece)
                    pieces.back().end = line_end;
                else
                    pieces.push_back({ line_start + at, line_end, nullptr });
            }
            line_start = line_end;
        }
        return pieces;
    }

} // namespace

Highlight::Highlight(std::string code, std::string font_family, std::string code_file_path,
    std::optional<std::string> extension)
    : m_code(std::move(code))
    , m_font_family(std::move(font_family))
    , m_code_file_path(std::move(code_file_path))
    , m_extension(std::move(extension))
    , m_opening_markers { { "PHP", "<?php" } }
{
}

Result<const GrammarInfo*, RenderError> Highlight::choose_grammar() const
{
    const GrammarInfo* grammar = nullptr;
    if (m_extension) {
        grammar = textmate::find_by_extension(*m_extension);
        if (!grammar)
            return make_error(RenderError::no_such_highlight_syntax(*m_extension));
    } else {
        std::string file_name = file_name_of(m_code_file_path);
        grammar = textmate::find_by_file_name(file_name);
        if (!grammar)
            grammar = textmate::find_by_extension(extension_of(file_name));
        if (!grammar) {
            auto line = read_first_line(m_code_file_path);
            if (!line)
                return make_error(RenderError::no_such_file(config::lossy_text(m_code_file_path)));
            grammar = textmate::find_by_first_line(*line);
        }
        if (!grammar)
            return make_error(RenderError::no_such_highlight_syntax(config::lossy_text(m_code_file_path)));
    }

    if (auto marker = m_opening_markers.find(grammar->display_name); marker != m_opening_markers.end()) {
        if (m_code.find(marker->second) == std::string::npos) {
            if (const GrammarInfo* source = textmate::find_by_display_name(grammar->display_name + " Source"))
                grammar = source;
        }
    }
    return grammar;
}

Result<std::vector<TextSpan>, RenderError> Highlight::parse(
    const std::string& themes_folder, const std::string& theme) const
{
    try {
        // Read on a thread of its own while the grammar loads and the code is tokenized.
        textmate::ThemeLoad themes(themes_folder, theme);

        // A bad themes folder is reported before any grammar error, even when no grammar fits.
        auto grammar = choose_grammar();
        if (!grammar) {
            if (!themes.folder_loaded())
                return make_error(RenderError::highlight_code_failed());
            return make_error(std::move(grammar).error());
        }

        const textmate::Grammar* compiled = textmate::builtin_registry().grammar((*grammar)->scope_name);
        if (!compiled)
            return make_error(RenderError::highlight_code_failed());
        std::vector<Piece> pieces;
        // Lives until the pieces are styled: their scopes are valid while it does.
        textmate::LineTokenizer tokenizer(*compiled);
        {
            // Whatever way this ends, no helper thread outlives the call.
            struct StopCompileHelpers {
                const textmate::Grammar& grammar;
                ~StopCompileHelpers() { grammar.stop_compile_helpers(); }
            } stop_compile_helpers { *compiled };
            pieces = tokenize(m_code, tokenizer);
        }

        const textmate::Theme* style_source = themes.theme();
        if (!style_source)
            return make_error(RenderError::highlight_code_failed());
        std::vector<TextSpan> spans;
        spans.reserve(pieces.size());
        const std::string_view code = m_code;
        for (const Piece& piece : pieces) {
            const textmate::ThemeStyle& style
                = piece.scopes ? style_source->style(piece.scopes) : style_source->defaults();
            TextAttributes attributes;
            attributes.family = m_font_family;
            attributes.fallback = FamilyFallback::Monospace;
            attributes.color
                = TextColor { style.foreground.red, style.foreground.green, style.foreground.blue, 255 };
            apply_font_style(style.font_style, attributes);
            spans.push_back({ code.substr(piece.start, piece.end - piece.start), attributes });
        }
        return spans;
    } catch (...) {
        // Nothing may escape towards the editor; an engine failure is a failed highlight.
        return make_error(RenderError::highlight_code_failed());
    }
}

} // namespace generator
