/*
 * Checks when a theme file counts as settled and which files a folder walk finds. The first test
 * hands settled() made-up identities and a clock value, so it needs no real file and no waiting.
 * The second fills a temporary folder with files and links, then compares the paths and identities
 * that find_theme_files() returns with what was put there.
 */
#include "textmate/theme/theme_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../util/temp_dir.h"

namespace generator::textmate {
namespace {

    constexpr int64_t kSecond = 1'000'000'000;

    TEST(ThemeFiles, SettledOnlyOnceTheLastChangeIsOlderThanTheMargin)
    {
        struct Row {
            const char* name;
            int64_t mtime, ctime, now;
            bool settled;
        };
        const int64_t t = 1'700'000'000 * kSecond;
        // The margin itself counts as settled: an age of 3,000,000,000 ns passes, 2,999,999,999
        // does not. A change time of 0 is refused although its age would be huge.
        const Row rows[] = {
            { "at_the_margin", t, t, t + 3 * kSecond, true },
            { "just_inside_it", t, t, t + 3 * kSecond - 1, false },
            { "long_ago", t, t, t + 3600 * kSecond, true },
            // Only the change time counts: a modification time set back does not settle a file.
            { "mtime_set_back", t - 3600 * kSecond, t, t + 1, false },
            { "change_in_the_future", t, t + kSecond, t, false },
            { "no_times_kept", 0, 0, t, false },
            { "no_change_time_kept", t, 0, t, false },
        };
        for (const Row& row : rows) {
            FileIdentity identity { 1, 2, 3, row.mtime, row.ctime };
            EXPECT_EQ(settled(identity, row.now, 3 * kSecond), row.settled) << row.name;
        }
    }

    TEST(ThemeFiles, FoundSortedByPathWithTheIdentityOfWhatLinksPointTo)
    {
        generator::test::TempDir folder("theme-files-test");
        for (const char* name : { "a-b.tmTheme", "a/b.TMTHEME", "a/c.txt", "b.tmTheme" }) {
            std::filesystem::create_directories((folder.path() / name).parent_path());
            std::ofstream(folder / name) << name;
        }
        // A relative target resolves against the link's own folder, not the working directory.
        std::filesystem::create_symlink("b.tmTheme", folder.path() / "link.tmtheme");
        std::filesystem::create_symlink("gone.tmTheme", folder.path() / "dangling.tmTheme");
        std::filesystem::create_directory_symlink(folder.path() / "a", folder.path() / "z");

        auto files = find_theme_files(folder.path().string());
        ASSERT_TRUE(files.has_value()) << files.error();
        std::vector<std::string> names;
        for (const auto& file : *files)
            names.push_back(file.path.lexically_relative(folder.path()).string());
        // Paths compare by component: "a/b" before "a-b". The link to a folder is not walked.
        EXPECT_EQ(
            names, (std::vector<std::string> { "a/b.TMTHEME", "a-b.tmTheme", "b.tmTheme", "link.tmtheme" }));
        // A wrong count must stop the test here, before the indexes below run past the end.
        ASSERT_EQ(files->size(), 4u);
        EXPECT_EQ((*files)[3].identity, (*files)[2].identity);
        // Both files hold 11 bytes, their own names, so size alone cannot tell them apart.
        EXPECT_NE((*files)[0].identity, (*files)[1].identity);

        EXPECT_EQ(find_theme_files((folder / "none")).error(),
            "cannot walk " + (folder / "none") + ": No such file or directory");
    }

} // namespace
} // namespace generator::textmate
