#pragma once

// The themes folders' work kept between calls: a call walks its folder and stats each theme file
// (about 40 us for the 21 shipped themes) and reads, checks and builds only what is not known
// from before (1.4 ms to read and check those 21, 0.6 ms more to build one).
//
// Two tables, both bounded in entries and bytes, least recently used first out:
// - checked files, by path: the identity (device, inode, size, change and modification times)
//   a file had when it was read and found to be a theme file;
// - built themes, by folder and theme name: the folder's theme files with their identities, and
//   the theme built from the one registered under that name (or none, when none is).
// A folder whose files all have the identities of an entry gets the entry's theme without a read;
// a file whose identity differs is read and checked again, as are all when the folder has changed
// at all for the built theme's entry. Failures are never kept: a folder that fails is walked and
// read again by the next call and fails the same way.
//
// A file written again within its file system's timestamp tick, with the same size, keeps its
// identity. So a file is kept only when its last change is older than the read by a settling
// margin (3 s: more than the coarsest timestamps in use, FAT's 2 s, plus a clock tick); until then
// each call reads it again. A clock set back makes change times lie in the future, and some file
// systems keep no times at all (they read 0): such files are read each time too. What remains is a
// file rewritten with its size kept and both times put back, which only setting the clock back by
// more than the margin between the two writes can do.
//
// Links: stat follows them, as the reading does, so a link to a theme file is known by the file it
// points to; pointing it elsewhere changes the identity. Links to folders are not walked.
//
// Safe to use from several threads: one lock around the tables, never held while reading.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "textmate/theme/theme.h"
#include "textmate/theme/theme_files.h"
#include "util/bounded_cache.h"
#include "util/result.h"

namespace generator::textmate {

struct ThemeCacheLimits {
    util::CacheLimits files; // bytes: the path plus 128 a file
    util::CacheLimits themes; // bytes: the built rules, the folder's paths, plus 256 an entry
    int64_t settle_ns; // how much older than its read a file's last change must be
};

// 4,096 files in 2 MiB; 16 themes in 16 MiB (the shipped themes' rules take 14 to 380 kB, about
// six times their file's size).
extern const ThemeCacheLimits kThemeCacheLimits;

class ThemeCache {
public:
    // Nanoseconds since the epoch on the clock file times are taken from (tests inject one).
    using Clock = std::function<int64_t()>;
    static int64_t real_time_ns();

    explicit ThemeCache(ThemeCacheLimits limits = kThemeCacheLimits, Clock clock = real_time_ns);
    ~ThemeCache();
    ThemeCache(const ThemeCache&) = delete;
    ThemeCache& operator=(const ThemeCache&) = delete;

    // The one the module's calls share; lives until the process ends.
    static ThemeCache& process_wide();

    // What ThemeFolder::load(folder) and then theme(name) would give: the folder's error, or the
    // theme registered under `name` (nothing when there is none), a copy of its own for the caller.
    using Answer = Result<std::optional<Theme>, std::string>;
    Answer load(const std::string& folder, const std::string& name);

    // load() in two steps, so that only the reading may go to another thread. find() walks the
    // folder and answers when the walk fails or the folder is as a kept theme was built from;
    // otherwise it leaves in `pending` what finish() then reads and builds.
    struct Pending {
        std::string key;
        std::string name;
        std::vector<ThemeFile> files;
    };
    std::optional<Answer> find(const std::string& folder, const std::string& name, Pending& pending);
    Answer finish(Pending& pending);

    // For tests: how much work was done rather than found.
    struct Counts {
        uint64_t files_read = 0; // theme files read and checked
        uint64_t themes_built = 0;
        uint64_t themes_found = 0; // loads answered from a built theme's entry
    };
    Counts counts() const;
    size_t file_entries() const;
    size_t theme_entries() const;
    size_t theme_bytes() const;

private:
    struct Tables;
    ThemeCacheLimits m_limits;
    Clock m_clock;
    std::unique_ptr<Tables> m_tables;
    std::atomic<uint64_t> m_files_read { 0 };
    std::atomic<uint64_t> m_themes_built { 0 };
    std::atomic<uint64_t> m_themes_found { 0 };
};

} // namespace generator::textmate
