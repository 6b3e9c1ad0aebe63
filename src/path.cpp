/*
 * Replaces home-directory tokens in a path with the value of HOME, and quotes text for error
 * messages. Both jobs rest on one UTF-8 decoder: the expansion validates HOME with it before
 * inserting anything, and the quoting uses it to choose between copying a character, escaping it
 * and writing a lone byte in hex. The two meet when HOME fails validation, since the error then
 * carries its quoted value.
 */
#include "path.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace generator {

namespace {

    // Matched without regard to what follows, so "$HOMEDIR" has its first five characters
    // replaced.
    constexpr std::string_view kHomeToken = "$HOME";

    // "~user/x" does not match and keeps its tilde.
    bool starts_with_tilde(std::string_view path) { return path == "~" || path.starts_with("~/"); }

    // Length of the valid UTF-8 sequence at `at` (its code point in `code`), or 0 for an invalid byte.
    size_t utf8_sequence(std::string_view text, size_t at, uint32_t& code)
    {
        auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
        unsigned char b0 = byte(at);
        if (b0 < 0x80) {
            code = b0;
            return 1;
        }
        size_t length;
        uint32_t lower; // smallest code point of this length: shorter encodings are invalid
        // C0 and C1 could only start overlong forms, and bytes above F4 only code points past
        // 0x10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            code = b0 & 0x1F;
            lower = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            code = b0 & 0x0F;
            lower = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            code = b0 & 0x07;
            lower = 0x10000;
        } else {
            return 0;
        }
        // Needs `at` inside the text, or the subtraction would wrap.
        if (text.size() - at < length)
            return 0;
        for (size_t i = 1; i < length; ++i) {
            unsigned char b = byte(at + i);
            if ((b & 0xC0) != 0x80)
                return 0;
            // Six bits per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates and F4 90 80 80,
        // which gives 0x110000.
        if (code < lower || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return 0;
        return length;
    }

    bool is_utf8(std::string_view text)
    {
        uint32_t code;
        for (size_t at = 0; at < text.size();) {
            size_t n = utf8_sequence(text, at, code);
            if (n == 0)
                return false;
            at += n;
        }
        return true;
    }

} // namespace

std::string quote_escaped(std::string_view text)
{
    std::string out = "\"";
    char buffer[16];
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        size_t n = utf8_sequence(text, at, code);
        if (n == 0) {
            // Without the cast a negative char would print as FFFFFFxx. Only one byte is consumed,
            // so decoding resumes at the very next one.
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += buffer;
            ++at;
            continue;
        }
        switch (code) {
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
                out += buffer;
            } else {
                out.append(text.substr(at, n));
            }
        }
        at += n;
    }
    out += '"';
    return out;
}

Result<std::string, std::string> parse_save_path(std::string path)
{
    bool tilde = starts_with_tilde(path);
    if (!tilde && path.find(kHomeToken) == std::string::npos)
        return path;

    // A HOME that is set but empty passes: "~/x" becomes "/x".
    const char* value = std::getenv("HOME");
    if (!value)
        return make_error(std::string("environment variable not found"));
    std::string_view home = value;
    if (!is_utf8(home))
        return make_error("environment variable was not valid unicode: " + quote_escaped(home));

    std::string expanded;
    expanded.reserve(path.size() + home.size());
    size_t at = 0;
    if (tilde) {
        expanded.append(home);
        // Skips the tilde alone; the slash after it is copied with the rest.
        at = 1;
    }
    while (true) {
        size_t found = path.find(kHomeToken, at);
        if (found == std::string::npos)
            break;
        expanded.append(path, at, found - at);
        expanded.append(home);
        at = found + kHomeToken.size();
    }
    // `at` is the first character not yet copied; at the path's end this appends nothing.
    expanded.append(path, at, std::string::npos);
    return expanded;
}

} // namespace generator
