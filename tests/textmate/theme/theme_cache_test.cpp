#include "textmate/theme/theme_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "../../util/pinned_to_one_cpu.h"
#include "../../util/temp_dir.h"
#include "textmate/theme/theme_folder.h"
#include "textmate/theme/theme_load.h"

namespace generator::textmate {
namespace {

    namespace fs = std::filesystem;

    // A theme whose default foreground is `color` ("#RRGGBB"): texts of one length for every colour,
    // so that a rewrite keeps the size and only the times tell it.
    std::string theme_text(const char* color)
    {
        return std::string("<plist><dict><key>settings</key><array><dict><key>settings</key><dict>"
                           "<key>foreground</key><string>")
            + color + "</string></dict></dict></array></dict></plist>";
    }

    std::string foreground(const Theme& theme)
    {
        char text[8];
        const ThemeColor& color = theme.defaults().foreground;
        std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
        return text;
    }

    class Folder {
    public:
        std::string path() const { return m_dir.path().string(); }
        std::string operator/(const std::string& relative) const { return m_dir / relative; }

        // Writes the file and gives it a modification time no other write here gives: a rewrite
        // within the file system's timestamp tick would otherwise keep every time it had.
        void write(const std::string& relative, const std::string& text)
        {
            fs::path file = m_dir.path() / relative;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
            const timespec times[2] = { { 0, UTIME_OMIT }, { 1'000'000 + m_writes++, 0 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        void remove(const std::string& relative) { fs::remove(m_dir.path() / relative); }
        void rename(const std::string& from, const std::string& to)
        {
            fs::rename(m_dir.path() / from, m_dir.path() / to);
        }
        void link(const std::string& relative, const std::string& target)
        {
            fs::remove(m_dir.path() / relative);
            fs::create_symlink(target, m_dir.path() / relative);
        }

    private:
        generator::test::TempDir m_dir { "theme-cache-test" };
        int m_writes = 0;
    };

    // A clock far past every file's last change: whatever was read is settled.
    int64_t an_hour_ahead() { return ThemeCache::real_time_ns() + int64_t(3600) * 1'000'000'000; }

    // What the cache answers must be what a fresh read of the folder answers: the same error, or the
    // same theme or none.
    std::string uncached(const std::string& folder, const std::string& name)
    {
        auto themes = ThemeFolder::load(folder);
        if (!themes)
            return "error: " + themes.error();
        auto theme = themes->theme(name);
        return theme ? foreground(*theme) : "no theme";
    }
    std::string answer(const Result<std::optional<Theme>, std::string>& loaded)
    {
        if (!loaded)
            return "error: " + loaded.error();
        return *loaded ? foreground(**loaded) : "no theme";
    }

    struct ChangeCase {
        const char* name;
        std::function<void(Folder&)> change; // after a first load of "a" was kept
        const char* theme; // the name then loaded
        const char* expected; // foreground, "no theme" or the start of "error: ..."
        ThemeCache::Counts work; // done by that load
    };

    void PrintTo(const ChangeCase& row, std::ostream* out) { *out << row.name; }

    class ThemeCacheChanges : public testing::TestWithParam<ChangeCase> { };

    TEST_P(ThemeCacheChanges, AnswerAsAFreshReadDoing)
    {
        const ChangeCase& row = GetParam();
        Folder folder;
        folder.write("a.tmTheme", theme_text("#111111"));
        folder.write("b.tmTheme", theme_text("#222222"));
        folder.write("sub/c.TMTHEME", theme_text("#333333"));
        folder.link("l.tmTheme", "a.tmTheme");
        ThemeCache cache(kThemeCacheLimits, an_hour_ahead);
        ASSERT_EQ(answer(cache.load(folder.path(), "a")), "#111111");
        ASSERT_EQ(answer(cache.load(folder.path(), "l")), "#111111");
        ASSERT_EQ(answer(cache.load(folder.path(), "a")), "#111111");

        row.change(folder);
        const ThemeCache::Counts before = cache.counts();
        const std::string got = answer(cache.load(folder.path(), row.theme));
        const ThemeCache::Counts after = cache.counts();

        EXPECT_EQ(got.rfind(row.expected, 0), 0u) << got;
        EXPECT_EQ(got, uncached(folder.path(), row.theme));
        EXPECT_EQ(after.files_read - before.files_read, row.work.files_read);
        EXPECT_EQ(after.themes_built - before.themes_built, row.work.themes_built);
        EXPECT_EQ(after.themes_found - before.themes_found, row.work.themes_found);
        // Failures are not kept: the next load reads the bad file again and fails alike.
        if (got.starts_with("error: ")) {
            EXPECT_EQ(answer(cache.load(folder.path(), row.theme)), got);
            EXPECT_EQ(cache.counts().files_read - after.files_read, row.work.files_read);
        }
    }

    const std::string kTooLarge = "larger than 16777216 bytes";

    INSTANTIATE_TEST_SUITE_P(Folder, ThemeCacheChanges,
        testing::Values(ChangeCase { "unchanged", [](Folder&) {}, "a", "#111111", { 0, 0, 1 } },
            ChangeCase { "unchanged_other_name_built_once", [](Folder&) {}, "b", "#222222", { 1, 1, 0 } },
            // The link to it is read again too: a theme file whose target changed.
            ChangeCase { "chosen_rewritten", [](Folder& f) { f.write("a.tmTheme", theme_text("#AAAAAA")); },
                "a", "#AAAAAA", { 2, 1, 0 } },
            // Only the changed file is read; the theme built from the unchanged one is kept.
            ChangeCase { "other_rewritten", [](Folder& f) { f.write("b.tmTheme", theme_text("#BBBBBB")); },
                "a", "#111111", { 1, 0, 0 } },
            ChangeCase { "new_file", [](Folder& f) { f.write("deep/er/d.tmtheme", theme_text("#444444")); },
                "a", "#111111", { 1, 0, 0 } },
            // A file of the same name that sorts later takes the name over.
            ChangeCase { "new_file_of_the_name",
                [](Folder& f) { f.write("z/a.tmTheme", theme_text("#555555")); }, "a", "#555555",
                { 1, 1, 0 } },
            ChangeCase {
                "other_removed", [](Folder& f) { f.remove("b.tmTheme"); }, "a", "#111111", { 0, 0, 0 } },
            ChangeCase { "chosen_removed",
                [](Folder& f) {
                    f.remove("a.tmTheme");
                    f.remove("l.tmTheme");
                },
                "a", "no theme", { 0, 0, 0 } },
            ChangeCase { "other_made_unparsable",
                [](Folder& f) { f.write("sub/c.TMTHEME", "<plist><dict>"); }, "a", "error: ", { 1, 0, 0 } },
            ChangeCase { "chosen_made_unparsable",
                [](Folder& f) { f.write("a.tmTheme", "<plist><array/></plist>"); }, "a",
                "error: ", { 1, 0, 0 } },
            ChangeCase { "other_made_too_large",
                [](Folder& f) { ASSERT_EQ(::truncate((f / "b.tmTheme").c_str(), (off_t(16) << 20) + 1), 0); },
                "a", "error: cannot read ", { 1, 0, 0 } },
            ChangeCase { "folder_removed", [](Folder& f) { fs::remove_all(f.path()); }, "a",
                "error: cannot walk ", { 0, 0, 0 } },
            // The new path is read; the link to the old one dangles and is no theme file.
            ChangeCase { "chosen_renamed_old_name", [](Folder& f) { f.rename("a.tmTheme", "e.tmTheme"); },
                "a", "no theme", { 1, 0, 0 } },
            ChangeCase { "chosen_renamed_new_name", [](Folder& f) { f.rename("a.tmTheme", "e.tmTheme"); },
                "e", "#111111", { 1, 1, 0 } },
            // A link is known by the file it points to.
            ChangeCase { "link_repointed", [](Folder& f) { f.link("l.tmTheme", "b.tmTheme"); }, "l",
                "#222222", { 1, 1, 0 } },
            ChangeCase { "link_target_rewritten",
                [](Folder& f) { f.write("a.tmTheme", theme_text("#ABCDEF")); }, "l", "#ABCDEF", { 2, 1, 0 } },
            ChangeCase { "link_dangling", [](Folder& f) { f.link("l.tmTheme", "gone.tmTheme"); }, "l",
                "no theme", { 0, 0, 0 } }),
        [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

    // A file whose last change is not older than its read by the margin may yet be written again
    // with the same times: it is read again on every call until it is.
    TEST(ThemeCache, FilesChangedJustBeforeTheirReadAreReadAgain)
    {
        Folder folder;
        folder.write("a.tmTheme", theme_text("#111111"));
        auto identity = regular_file_identity((folder / "a.tmTheme").c_str());
        ASSERT_TRUE(identity.has_value());
        const int64_t margin = kThemeCacheLimits.settle_ns;
        struct Row {
            int64_t now; // the clock at the reads
            uint64_t reads_of_the_second_load;
        };
        for (const Row& row : { Row { identity->ctime_ns + margin - 1, 1 },
                 Row { identity->ctime_ns + margin, 0 }, Row { identity->ctime_ns - 1, 1 } }) {
            ThemeCache cache(kThemeCacheLimits, [&] { return row.now; });
            ASSERT_EQ(answer(cache.load(folder.path(), "a")), "#111111");
            ASSERT_EQ(answer(cache.load(folder.path(), "a")), "#111111");
            EXPECT_EQ(cache.counts().files_read, 1 + row.reads_of_the_second_load)
                << row.now - identity->ctime_ns;
        }
    }

    TEST(ThemeCache, BoundsLetTheLeastRecentlyUsedGo)
    {
        Folder folder;
        for (const char* name : { "a", "b", "c" })
            folder.write(std::string(name) + ".tmTheme", theme_text("#123456"));
        // What one entry of this folder costs.
        size_t one_entry = 0;
        {
            ThemeCache cache(kThemeCacheLimits, an_hour_ahead);
            ASSERT_TRUE(cache.load(folder.path(), "a").has_value());
            one_entry = cache.theme_bytes();
            ASSERT_GT(one_entry, 0u);
        }
        struct Row {
            const char* name;
            util::CacheLimits themes;
            size_t kept; // entries after loading a, b, c
            uint64_t builds_of_a_again;
        };
        const Row rows[] = {
            { "entries", { 2, size_t(1) << 20 }, 2, 1 },
            { "entries_enough", { 3, size_t(1) << 20 }, 3, 0 },
            { "bytes_for_one", { 16, one_entry + one_entry / 2 }, 1, 1 },
            { "bytes_below_one", { 16, one_entry - 1 }, 0, 1 },
        };
        for (const Row& row : rows) {
            ThemeCacheLimits limits = kThemeCacheLimits;
            limits.themes = row.themes;
            ThemeCache cache(limits, an_hour_ahead);
            for (const char* name : { "a", "b", "c" })
                ASSERT_EQ(answer(cache.load(folder.path(), name)), "#123456") << row.name;
            EXPECT_EQ(cache.theme_entries(), row.kept) << row.name;
            EXPECT_LE(cache.theme_bytes(), row.themes.bytes) << row.name;
            const uint64_t built = cache.counts().themes_built;
            ASSERT_EQ(answer(cache.load(folder.path(), "a")), "#123456") << row.name;
            EXPECT_EQ(cache.counts().themes_built - built, row.builds_of_a_again) << row.name;
        }

        // The files' table too: past its bound, files are read again (no built theme is kept, and
        // the name is none of the files', so only the table saves reads).
        for (size_t files : { 2, 3 }) {
            ThemeCacheLimits limits = kThemeCacheLimits;
            limits.files = { files, size_t(1) << 20 };
            limits.themes = { 0, 0 };
            ThemeCache cache(limits, an_hour_ahead);
            ASSERT_EQ(answer(cache.load(folder.path(), "none")), "no theme");
            EXPECT_EQ(cache.file_entries(), files);
            ASSERT_EQ(answer(cache.load(folder.path(), "none")), "no theme");
            EXPECT_EQ(cache.counts().files_read, 3u + (3u - files)) << files;
        }
    }

    // The module's load: the walk at once, the reading on a thread or at once; a folder the cache
    // knows is answered without reading, in either way.
    TEST(ThemeCache, ThemeLoadAnswersFromItAlikeOnAThreadAndAtOnce)
    {
        Folder folder;
        folder.write("a.tmTheme", theme_text("#111111"));
        for (bool pinned : { false, true }) {
            std::optional<PinnedToOneCpu> one_cpu;
            if (pinned) {
                ASSERT_TRUE(one_cpu.emplace().pinned());
            }
            ThemeCache cache(kThemeCacheLimits, an_hour_ahead);
            for (uint64_t found : { 0, 1, 2 }) {
                ThemeLoad load(folder.path(), "a", cache);
                ASSERT_TRUE(load.folder_loaded());
                ASSERT_NE(load.theme(), nullptr);
                EXPECT_EQ(foreground(*load.theme()), "#111111");
                EXPECT_EQ(cache.counts().themes_found, found) << pinned;
                EXPECT_EQ(cache.counts().files_read, 1u) << pinned;
            }
            const std::string missing = folder / "missing";
            ThemeLoad failed(missing, "a", cache);
            EXPECT_FALSE(failed.folder_loaded());
            EXPECT_EQ(failed.theme(), nullptr);
        }
    }

    // Calls from several threads share one cache; each gets a copy of its own to style with.
    TEST(ThemeCache, ThreadsShareItAndStyleAlike)
    {
        Folder folder;
        folder.write("a.tmTheme", theme_text("#111111"));
        folder.write("b.tmTheme", theme_text("#222222"));
        ThemeCacheLimits limits = kThemeCacheLimits;
        limits.themes.entries = 1; // so that the threads also evict and build
        ThemeCache cache(limits, an_hour_ahead);
        std::atomic<int> wrong { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    const bool a = (i + t) % 2 == 0;
                    auto loaded = cache.load(folder.path(), a ? "a" : "b");
                    if (!loaded || !*loaded || foreground(**loaded) != (a ? "#111111" : "#222222")
                        || !((*loaded)->style_of_path("source.x") == (*loaded)->defaults()))
                        ++wrong;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_LE(cache.theme_entries(), 1u);
    }

} // namespace
} // namespace generator::textmate
