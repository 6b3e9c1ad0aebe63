/*
 * Walks a line of UTF-8 once from the front, adding the width GLib's tables give each character.
 */
#include "display_columns.h"

#include <glib.h>

namespace generator {

size_t display_columns(std::string_view line)
{
    size_t columns = 0;
    size_t i = 0;
    while (i < line.size()) {
        auto lead = static_cast<unsigned char>(line[i]);
        if (lead < 0x80) {
            ++columns;
            ++i;
            continue;
        }
        const char* at = line.data() + i;
        // GLib's tables carry Unicode's East_Asian_Width and general categories.
        gunichar c = g_utf8_get_char_validated(at, gssize(line.size() - i));
        // Malformed, or cut off by the line's end: stepping one byte retries at the next, so a
        // trailing E2 82 adds two.
        if (c == gunichar(-1) || c == gunichar(-2)) {
            ++columns;
            ++i;
            continue;
        }
        // Tested before wideness, so a combining mark that is also East Asian Wide, such as
        // U+3099, adds nothing.
        if (g_unichar_iszerowidth(c))
            ; // combining marks, joiners, format characters
        else if (g_unichar_iswide(c))
            columns += 2;
        else
            ++columns;
        i += size_t(g_utf8_next_char(at) - at);
    }
    return columns;
}

} // namespace generator
