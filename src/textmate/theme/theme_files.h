#pragma once

// Finding the theme files under a folder and reading one, with what stat tells of each: enough to
// see, without reading it, that a file is the one read before.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace generator::textmate {

// A file as stat(2) sees it, following symbolic links: which file it is and when and how it last
// changed. Two equal identities mean the same bytes, unless the file was written again within the
// file system's timestamp tick without changing its size (see `settled`).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed); nothing when it cannot be stat'ed
// or is not a regular file.
std::optional<FileIdentity> regular_file_identity(const char* path);

// Whether a file of this identity, read at `now_ns` (the real-time clock, nanoseconds since the
// epoch), can be known again by its identity alone: its last change is at least `margin_ns` older
// than the read, so any later write carries a later change time. A change time in the future
// (a clock set back) is never settled, nor is a file whose times read 0 (a file system that keeps
// none).
bool settled(const FileIdentity& identity, int64_t now_ns, int64_t margin_ns);

struct ThemeFile {
    std::filesystem::path path;
    FileIdentity identity;
    bool operator==(const ThemeFile&) const = default;
};

// Every regular file under `folder` (links to files followed, links to folders not), at any
// depth, whose extension is "tmTheme" in any ASCII letter case, sorted by path. Fails with
// "cannot walk <folder>: <reason>" when the folder or one below it cannot be read.
Result<std::vector<ThemeFile>, std::string> find_theme_files(const std::string& folder);

// The text of the theme file at `path`, checked to be a plist whose root is a dictionary. Fails
// with "cannot read <path>: <reason>" (a file over 16 MiB is refused from its size) or
// "<path>: <reason>" for a text that is no such plist.
Result<std::string, std::string> read_theme_file(const std::filesystem::path& path);

// True for "tmTheme" in any ASCII letter case (the extension without its dot).
bool is_theme_extension(std::string_view extension);

} // namespace generator::textmate
