/*
 * Reads the code to picture into memory, from a named file or standard input, and cuts a range of
 * lines out of such a text by counting line feeds. Both steps work on plain bytes, without looking
 * at the encoding. Failures come back in the Result as messages ready to show.
 */
#include "input.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "util/unique_fd.h"

namespace codepix {

using generator::make_error;
using generator::Result;

Result<std::string, std::string> read_input(const std::optional<std::string>& path, size_t limit)
{
    const std::string shown = path ? *path : std::string("standard input");
    // Standard input is read, not owned.
    generator::util::UniqueFd const opened(path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1);
    const int fd = path ? opened.get() : STDIN_FILENO;
    if (fd < 0)
        return make_error(shown + ": " + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return make_error(shown + ": " + std::strerror(errno));
        if (count == 0)
            break;
        // Tested before the append, so the text never grows past the limit; exactly limit bytes
        // still pass.
        if (text.size() + size_t(count) > limit)
            return make_error(
                shown + ": larger than " + std::to_string(limit >> 20) + " MiB, too large to picture");
        text.append(buffer, size_t(count));
    }
    return text;
}

Result<std::string, std::string> select_lines(const std::string& text, const LineRange& range)
{
    // Where each line starts; a last line without a line feed is a line too, an empty text none.
    size_t start = 0;
    uint64_t line = 1;
    while (line < range.first) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string::npos || feed + 1 == text.size()) {
            start = std::string::npos;
            break;
        }
        start = feed + 1;
        ++line;
    }
    if (start == std::string::npos || start >= text.size()) {
        // Counted only for the message: "a\nb" has one feed plus an unfinished line, so 2.
        uint64_t count = 0;
        for (char c : text)
            count += c == '\n';
        if (!text.empty() && text.back() != '\n')
            ++count;
        return make_error("line " + std::to_string(range.first) + " is past the end of the input ("
            + std::to_string(count) + (count == 1 ? " line)" : " lines)"));
    }
    size_t end = start;
    for (uint64_t current = range.first;; ++current) {
        const size_t feed = text.find('\n', end);
        if (feed == std::string::npos) {
            end = text.size();
            break;
        }
        end = feed + 1;
        if (range.last && current == *range.last)
            break;
    }
    return text.substr(start, end - start);
}

} // namespace codepix
