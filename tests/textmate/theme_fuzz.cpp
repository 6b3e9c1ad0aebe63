// libFuzzer target for the tmTheme parser and the style resolver: any bytes either fail to parse or
// give a theme whose styles resolve, without crashing, leaking or hanging.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textmate/theme/theme.h"

using generator::textmate::ScopeStack;
using generator::textmate::Theme;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto theme = Theme::parse(text);
    if (!theme)
        return 0;
    // Scope paths that meet typical rules, and one made of the input's own first bytes, which
    // meets whatever selectors the input declared.
    for (std::string_view path : { "source.js meta.function.js keyword.control.js",
             "text.html.basic meta.embedded.block source.css string.quoted - comment", "a.b.c > d e.f" })
        (void)theme->style_of_path(path);
    (void)theme->style_of_path(text.substr(0, 256));

    ScopeStack root { nullptr, "source.x", 1 };
    ScopeStack middle { &root, "meta.block.x", 2 };
    ScopeStack leaf { &middle, "string.quoted.double.x", 3 };
    (void)theme->style(&leaf);
    (void)theme->style(&middle);
    return 0;
}
