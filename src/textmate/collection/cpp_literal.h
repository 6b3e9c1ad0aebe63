#pragma once

// For the build steps that write what they work out as C++ source.

#include <cstdio>
#include <string>
#include <string_view>

namespace generator::textmate {

// A C++ string literal of `bytes`: printable ASCII as it is, anything else (and the characters a
// literal or a trigraph would read otherwise) as three-digit octal escapes, which no following digit
// can extend.
inline std::string cpp_string_literal(std::string_view bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += char(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

} // namespace generator::textmate
