#pragma once

// Turns the normalised code into styled spans: picks a grammar, loads the themes folder, tokenizes
// line by line and maps each token's theme style onto text attributes in the code font.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "components/interface/render_error.h"
#include "text.h"
#include "util/result.h"

namespace generator {

namespace textmate {
    struct GrammarInfo;
}

class Highlight {
public:
    // Holds copies of the settings. The spans of `parse` point into this object's code and font
    // family, so it is neither copied nor moved: it must stay where it is while they are drawn.
    Highlight(std::string code, std::string font_family, std::string code_file_path,
        std::optional<std::string> extension);
    Highlight(const Highlight&) = delete;
    Highlight& operator=(const Highlight&) = delete;

    // Loads every *.tmTheme under `themes_folder` (any depth, extension in any case), chooses the
    // grammar, and highlights the code with the theme named `theme`. The spans, concatenated,
    // give back the code exactly; the empty code gives no span. Errors:
    //   HighlightCodeFailed   - the folder cannot be walked, a theme file cannot be read or parsed,
    //                           no theme is named `theme`, or the tokenizer failed;
    //   NoSuchHighlightSyntax - no grammar for the extension (payload: the extension) or, without
    //                           one, for the file's name, extension and first line (payload: the path);
    //   NoSuchFile            - the grammar had to come from the file's first line and the file
    //                           could not be opened or read (payload: the path).
    Result<std::vector<TextSpan>, RenderError> parse(
        const std::string& themes_folder, const std::string& theme) const;

    const std::string& code() const { return m_code; }

private:
    // The grammar for the code, by extension or by the file, and the opening-marker rule.
    Result<const textmate::GrammarInfo*, RenderError> choose_grammar() const;

    std::string m_code;
    std::string m_font_family;
    std::string m_code_file_path;
    std::optional<std::string> m_extension;
    // Grammars that expect an opening marker in the text, and the marker looked for.
    std::map<std::string, std::string> m_opening_markers;
};

} // namespace generator
