/*
 * Opens a file, makes sure it is a regular one, and reads it whole or from its start. The readers
 * here get their descriptor from open_regular_file(), directly or through read_regular_file(), and
 * the RegularFile owns it, so an early return closes it. Errors travel up as FileReadError values
 * until read_whole_file() reduces them to nothing.
 */
#include "util/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/os_error.h"

namespace generator::util {

namespace {

    FileReadError system_error(int error) { return { FileReadError::Kind::System, error }; }

    // Reads into `buffer` until it is full or the file ends; the count read, or the error.
    Result<size_t, FileReadError> read_into(int fd, char* buffer, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            ssize_t count = ::read(fd, buffer + done, size - done);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return make_error(system_error(errno));
            if (count == 0)
                break;
            done += size_t(count);
        }
        return done;
    }

} // namespace

std::string FileReadError::text(size_t max_bytes) const
{
    switch (kind) {
    case Kind::NotRegular:
        return "not a regular file";
    case Kind::TooLarge:
        return "larger than " + std::to_string(max_bytes) + " bytes";
    case Kind::System:
        break;
    }
    return os_error(system_error);
}

Result<RegularFile, FileReadError> open_regular_file(const char* path)
{
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return make_error(system_error(errno));
    // The check is made on the open descriptor, not on the path, so the file checked is the file
    // read even if the path is replaced meanwhile.
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return make_error(system_error(errno));
    if (!S_ISREG(status.st_mode))
        return make_error(FileReadError { FileReadError::Kind::NotRegular });
    // Only O_NONBLOCK is taken away; the other status flags are written back as they were.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return make_error(system_error(errno));
    return RegularFile { std::move(fd), uint64_t(status.st_size) };
}

Result<std::string, FileReadError> read_regular_file(const char* path, size_t max_bytes)
{
    auto file = open_regular_file(path);
    if (!file)
        return make_error(file.error());
    if (file->size > max_bytes)
        return make_error(FileReadError { FileReadError::Kind::TooLarge });

    // The size it had at the open, then whatever it grew by since, in steps, up to the bound.
    std::string text;
    // The cast loses nothing: the size was just found to be within max_bytes, itself a size_t.
    size_t wanted = size_t(file->size);
    size_t size = 0;
    for (;;) {
        text.resize(size + wanted);
        auto count = read_into(file->fd.get(), text.data() + size, wanted);
        if (!count)
            return make_error(count.error());
        size += *count;
        // read_into() stops short only at the end of the file. An unchanged 100-byte file fills
        // its 100 bytes, then asks for 4096 more, gets 0 and ends here.
        if (*count < wanted)
            break;
        // At the bound, one more byte tells a file that ends exactly there from one that goes on.
        if (size >= max_bytes) {
            char probe;
            auto more = read_into(file->fd.get(), &probe, 1);
            if (!more)
                return make_error(more.error());
            if (*more != 0)
                return make_error(FileReadError { FileReadError::Kind::TooLarge });
            break;
        }
        // Steps are at least 4096 bytes and otherwise double the text; the room left is not 0
        // here.
        wanted = std::min<size_t>(std::max<size_t>(4096, size), max_bytes - size);
    }
    // Cuts off the zero bytes that resize() added beyond what was read.
    text.resize(size);
    return text;
}

Result<std::string, FileReadError> read_file_start(const char* path, size_t max_bytes, char stop)
{
    auto file = open_regular_file(path);
    if (!file)
        return make_error(file.error());
    std::string text;
    char buffer[4096];
    while (text.size() < max_bytes) {
        size_t const room = std::min(sizeof buffer, max_bytes - text.size());
        ssize_t count = ::read(file->fd.get(), buffer, room);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return make_error(system_error(errno));
        if (count == 0)
            break;
        std::string_view chunk(buffer, size_t(count));
        // The stop byte itself is kept; what the chunk holds after it is dropped.
        if (size_t at = chunk.find(stop); at != std::string_view::npos) {
            text.append(chunk.substr(0, at + 1));
            break;
        }
        text.append(chunk);
    }
    return text;
}

std::optional<std::string> read_whole_file(const char* path)
{
    auto text = read_regular_file(path);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

} // namespace generator::util
