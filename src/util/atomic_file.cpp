#include "util/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/os_error.h"

namespace generator::util {

namespace {

    // The kernel's own bound on symlinks followed in one lookup.
    constexpr int kMaxSymlinkHops = 40;
    // Enough of the target's name to tell whose temporary it is, short enough to stay under NAME_MAX.
    constexpr size_t kNameKeptInTemporary = 64;

    std::string folder_of(const std::string& path)
    {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        if (slash == 0)
            return "/";
        return path.substr(0, slash);
    }

    std::string name_of(const std::string& path)
    {
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    const char* kind_of(mode_t mode)
    {
        if (S_ISFIFO(mode))
            return "FIFO";
        if (S_ISCHR(mode))
            return "character device";
        if (S_ISBLK(mode))
            return "block device";
        if (S_ISSOCK(mode))
            return "socket";
        return "file that is not a regular file";
    }

    // The path that a write to `path` would land at: symlinks at the last component followed as
    // open(2) follows them (folders on the way are left to the kernel, which the rename resolves
    // the same way), and refuses what is there if it is not a regular file. Only lstat and
    // readlink are used, which never block on a FIFO or a device.
    Result<std::string, std::string> writable_target(std::string path)
    {
        for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
            if (name_of(path).empty())
                return make_error(os_error(EISDIR));
            struct stat status { };
            if (::lstat(path.c_str(), &status) != 0) {
                if (errno == ENOENT)
                    return path; // a new name; a missing folder fails when the temporary is made
                return make_error(os_error(errno));
            }
            if (S_ISREG(status.st_mode))
                return path;
            if (S_ISDIR(status.st_mode))
                return make_error(os_error(EISDIR));
            if (!S_ISLNK(status.st_mode))
                return make_error(std::string("Cannot write to a ") + kind_of(status.st_mode)
                    + ": only a regular file or a new name can be written");
            std::string link(PATH_MAX, '\0');
            ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
            if (length < 0)
                return make_error(os_error(errno));
            link.resize(size_t(length));
            path = link.starts_with('/') ? link : folder_of(path) + "/" + link;
        }
        return make_error(os_error(ELOOP));
    }

    // A name nobody else is likely to pick; O_EXCL settles the rest.
    std::string unique_suffix()
    {
        static std::atomic<uint64_t> counter { 0 };
        uint64_t value = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        value ^= uint64_t(::getpid()) << 40;
        value += counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
        value ^= value >> 29;
        value *= 0xBF58476D1CE4E5B9ull;
        value ^= value >> 32;
        char buffer[20];
        std::snprintf(
            buffer, sizeof buffer, "%012llx", static_cast<unsigned long long>(value & 0xFFFFFFFFFFFFull));
        return buffer;
    }

} // namespace

Result<AtomicFile, std::string> AtomicFile::create(const std::string& target)
{
    auto final_path = writable_target(target);
    if (!final_path)
        return make_error(std::move(final_path).error());
    std::string stem
        = folder_of(*final_path) + "/." + name_of(*final_path).substr(0, kNameKeptInTemporary) + ".";
    for (int attempt = 0;; ++attempt) {
        std::string temporary = stem + unique_suffix() + ".tmp";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return AtomicFile(UniqueFd(fd), std::move(*final_path), std::move(temporary));
        if (errno != EEXIST || attempt == 100)
            return make_error(os_error(errno));
    }
}

AtomicFile::AtomicFile(UniqueFd fd, std::string final_path, std::string temporary_path)
    : m_fd(std::move(fd))
    , m_final_path(std::move(final_path))
    , m_temporary_path(std::move(temporary_path))
{
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_final_path(std::move(other.m_final_path))
    , m_temporary_path(std::exchange(other.m_temporary_path, {}))
    , m_size(other.m_size)
{
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = std::move(other.m_fd);
        m_final_path = std::move(other.m_final_path);
        m_temporary_path = std::exchange(other.m_temporary_path, {});
        m_size = other.m_size;
    }
    return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard()
{
    m_fd.reset();
    if (!m_temporary_path.empty())
        ::unlink(m_temporary_path.c_str());
    m_temporary_path.clear();
}

Result<void, std::string> AtomicFile::write(const uint8_t* data, size_t size)
{
    if (!m_fd)
        return make_error(os_error(EBADF));
    uint64_t const start = m_size;
    while (size > 0) {
        ssize_t written = ::write(m_fd.get(), data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return make_error(os_error(errno));
        }
        data += written;
        size -= size_t(written);
        m_size += uint64_t(written);
    }
    // Starts the disk writing these bytes while the caller goes on, so that the flush in commit()
    // has less left to wait for. Only a hint: a failed write to disk is reported by that flush.
    if (m_size > start)
        ::sync_file_range(m_fd.get(), off64_t(start), off64_t(m_size - start), SYNC_FILE_RANGE_WRITE);
    return {};
}

Result<void, std::string> AtomicFile::commit()
{
    if (!m_fd)
        return make_error(os_error(EBADF));
    int error = 0;
    if (::fsync(m_fd.get()) != 0)
        error = errno;
    // close(2) may report a delayed write error (NFS); the descriptor is gone either way.
    if (::close(m_fd.release()) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename(m_temporary_path.c_str(), m_final_path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        discard();
        return make_error(os_error(error));
    }
    m_temporary_path.clear();
    return {};
}

} // namespace generator::util
