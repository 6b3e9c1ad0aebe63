#pragma once

// Replacing a file only by a complete new one: the bytes go to a temporary file beside the target,
// which is flushed to disk and renamed over the target. A reader sees the old file or the new one,
// never a part; a failure (a full disk, say) leaves the target as it was and nothing beside it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/result.h"
#include "util/unique_fd.h"

namespace generator::util {

class AtomicFile {
public:
    // Follows a symlink at `target` to where it points (a dangling one names the file to create),
    // refuses a target that exists and is not a regular file, and creates a temporary file
    // exclusively (mode 0666, so the umask applies as for a new file) in the final target's folder.
    // Nothing is opened that could block: the target itself is only looked at. Fails with
    // "<system text> (os error N)" (a folder is "Is a directory (os error 21)"), or with
    // "Cannot write to a <kind>: only a regular file or a new name can be written".
    static Result<AtomicFile, std::string> create(const std::string& target);

    AtomicFile(AtomicFile&&) noexcept;
    AtomicFile& operator=(AtomicFile&&) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Removes the temporary unless committed.
    ~AtomicFile();

    // Appends the bytes; interrupted and short writes are carried on, and the disk starts writing
    // them at once. Fails with the system's text.
    Result<void, std::string> write(const uint8_t* data, size_t size);
    // Flushes the temporary to disk and renames it over the target. The temporary is gone either
    // way; after a failure the target is as it was. Called once.
    Result<void, std::string> commit();

    // Where the bytes will land (the target with its symlinks followed) and where they wait.
    const std::string& final_path() const { return m_final_path; }
    const std::string& temporary_path() const { return m_temporary_path; }

private:
    AtomicFile(UniqueFd fd, std::string final_path, std::string temporary_path);
    void discard();

    UniqueFd m_fd;
    std::string m_final_path;
    std::string m_temporary_path; // empty once committed or discarded
    uint64_t m_size = 0; // bytes written so far
};

} // namespace generator::util
