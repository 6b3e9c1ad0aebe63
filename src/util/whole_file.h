#pragma once

// Reading a whole file in a few system calls: std::istreambuf_iterator went a byte at a time (1.6 ms
// for the 21 shipped themes, 588 kB, against 0.2 ms this way), and themes are read on every call.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace generator::util {

// The file's bytes; nothing when it cannot be opened or read.
inline std::optional<std::string> read_whole_file(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        text.resize(size_t(status.st_size));
    size_t size = 0;
    for (;;) {
        if (size == text.size())
            text.resize(std::max<size_t>(4096, text.size() * 2)); // grew since fstat, or no size
        const ssize_t count = ::read(fd, text.data() + size, text.size() - size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        size += size_t(count);
    }
    ::close(fd);
    text.resize(size);
    return text;
}

} // namespace generator::util
