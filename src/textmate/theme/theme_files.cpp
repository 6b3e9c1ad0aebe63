#include "textmate/theme/theme_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "textmate/theme/theme_plist.h"
#include "util/whole_file.h"

namespace generator::textmate {

namespace fs = std::filesystem;

namespace {

    // The largest shipped theme is 70 kB; a file over this is no theme (a sparse 6 GB file was read
    // whole: 35 s and 18.9 GB before it failed to parse).
    constexpr size_t kMaxThemeBytes = size_t(16) << 20;

    int64_t nanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

} // namespace

bool is_theme_extension(std::string_view extension)
{
    constexpr std::string_view wanted = "tmtheme";
    return std::equal(extension.begin(), extension.end(), wanted.begin(), wanted.end(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

std::optional<FileIdentity> regular_file_identity(const char* path)
{
    struct stat status { };
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity { uint64_t(status.st_dev), uint64_t(status.st_ino), int64_t(status.st_size),
        nanoseconds(status.st_mtim), nanoseconds(status.st_ctim) };
}

bool settled(const FileIdentity& identity, int64_t now_ns, int64_t margin_ns)
{
    // A file system that keeps no times (they read 0) cannot tell a rewrite of the same size.
    if (identity.ctime_ns == 0 || identity.mtime_ns == 0)
        return false;
    return identity.ctime_ns <= now_ns && now_ns - identity.ctime_ns >= margin_ns;
}

Result<std::vector<ThemeFile>, std::string> find_theme_files(const std::string& folder)
{
    std::error_code error;
    std::vector<ThemeFile> files;
    fs::recursive_directory_iterator it(folder, error);
    if (error)
        return make_error("cannot walk " + folder + ": " + error.message());
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return make_error("cannot walk " + folder + ": " + error.message());
        const fs::path& path = it->path();
        std::string extension = path.extension().string();
        if (extension.size() < 2 || !is_theme_extension(std::string_view(extension).substr(1)))
            continue;
        // What is not a regular file, or vanished since the folder was read, is no theme file.
        auto identity = regular_file_identity(path.c_str());
        if (!identity)
            continue;
        files.push_back({ path, *identity });
    }
    if (error)
        return make_error("cannot walk " + folder + ": " + error.message());
    std::sort(
        files.begin(), files.end(), [](const ThemeFile& a, const ThemeFile& b) { return a.path < b.path; });
    return files;
}

Result<std::string, std::string> read_theme_file(const fs::path& path)
{
    auto text = util::read_regular_file(path.c_str(), kMaxThemeBytes);
    if (!text)
        return make_error("cannot read " + path.string() + ": " + text.error().text(kMaxThemeBytes));
    auto kind = check_plist(*text);
    if (!kind)
        return make_error(path.string() + ": " + kind.error());
    if (*kind != PlistValue::Kind::Dict)
        return make_error(path.string() + ": the plist's root is not a dictionary");
    return std::move(text).value();
}

} // namespace generator::textmate
