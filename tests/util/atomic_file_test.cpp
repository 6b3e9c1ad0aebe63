// Replacing a file only by a complete new one: what lands where, what is refused, and what a failed
// or abandoned write leaves behind.

#include "util/atomic_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "small_tmpfs.h"
#include "temp_dir.h"

namespace generator::util {
namespace {

    namespace fs = std::filesystem;

    // Reads the bytes as they are. A path that cannot be opened gives an empty string, the same as
    // an empty file, so tests of absence ask dir.names() or fs::exists() instead.
    std::string contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Creates the file or truncates an old one. The stream is a temporary that closes at the end
    // of the statement, so the text is in the file before the caller's next step.
    void put(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    Result<void, std::string> write_text(AtomicFile& file, const std::string& text)
    {
        return file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    TEST(AtomicFile, TheTargetChangesOnlyAtCommit)
    {
        test::TempDir dir("atomic-file-test");
        put(dir / "a.png", "old picture");
        auto file = AtomicFile::create(dir / "a.png");
        ASSERT_TRUE(file.has_value()) << file.error();
        // Two writes, so that the second must append to the first: "new " and "picture, longer"
        // become the one text checked after the commit.
        ASSERT_TRUE(write_text(*file, "new ").has_value());
        ASSERT_TRUE(write_text(*file, "picture, longer").has_value());
        EXPECT_EQ(contents(dir / "a.png"), "old picture");
        EXPECT_EQ(fs::path(file->temporary_path()).parent_path(), fs::path(dir / "a.png").parent_path())
            << "the temporary is beside the target, so the rename stays on one file system";
        ASSERT_TRUE(file->commit().has_value());
        EXPECT_EQ(contents(dir / "a.png"), "new picture, longer");
        // One name left means the temporary was renamed onto the target rather than copied beside
        // it.
        EXPECT_EQ(dir.names(), std::vector<std::string> { "a.png" });
    }

    TEST(AtomicFile, AnAbandonedWriteLeavesNothingBehind)
    {
        for (bool existed : { true, false }) {
            test::TempDir dir("atomic-file-test");
            if (existed)
                put(dir / "a.png", "old picture");
            {
                // The inner scope ends without a commit, so the destructors of `moved` and then of
                // `file` run before the folder is looked at.
                auto file = AtomicFile::create(dir / "a.png");
                ASSERT_TRUE(file.has_value()) << file.error();
                ASSERT_TRUE(write_text(*file, "half of a new").has_value());
                AtomicFile moved = std::move(*file); // the moved-from one must not remove the temporary
                EXPECT_TRUE(fs::exists(moved.temporary_path()));
            }
            if (existed) {
                EXPECT_EQ(contents(dir / "a.png"), "old picture");
                EXPECT_EQ(dir.names(), std::vector<std::string> { "a.png" });
            } else {
                EXPECT_TRUE(dir.names().empty());
            }
        }
    }

    TEST(AtomicFile, TheNewFileHasTheModeOfANewFile)
    {
        test::TempDir dir("atomic-file-test");
        // The old file is private (0600), so finding 0644 at the end shows that the mode of the
        // replaced file is not carried over.
        put(dir / "private.png", "old");
        ::chmod((dir / "private.png").c_str(), 0600);
        // The umask belongs to the whole process and differs between environments. Fixing it makes
        // the expected mode certain: 0666 without the bits of 022 is 0644. The saved value is put
        // back after the loop.
        mode_t saved = ::umask(022);
        for (const char* name : { "new.png", "private.png" }) {
            auto file = AtomicFile::create(dir / name);
            ASSERT_TRUE(file.has_value()) << file.error();
            ASSERT_TRUE(file->commit().has_value());
            struct stat status { };
            ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0644u) << name;
        }
        ::umask(saved);
    }

    TEST(AtomicFile, ASymlinkIsWrittenWhereItPoints)
    {
        struct Case {
            std::string name;
            std::string link; // the symlink's text; "pics/" exists, "other.png" may not
            std::string lands_at;
        };
        // A relative link text is resolved from the folder that holds the link, and a link to a
        // link is followed to its end: link.png to chain.png to pics/real.png.
        for (const Case& c : {
                 Case { "relative", "pics/real.png", "pics/real.png" },
                 Case { "dangling: the file is made", "pics/new.png", "pics/new.png" },
                 Case { "a chain", "chain.png", "pics/real.png" },
                 Case { "relative to the link's folder", "../real.png", "real.png" },
             }) {
            // A fresh folder for each case, with "old" in both possible targets, so that "new" can
            // only come from this case's own commit.
            test::TempDir dir("atomic-file-test");
            fs::create_directory(dir / "pics");
            put(dir / "pics/real.png", "old");
            put(dir / "real.png", "old");
            fs::create_symlink("pics/real.png", dir / "chain.png");
            // Only this case puts the link inside pics/, where "../real.png" means the real.png of
            // the outer folder. Resolved from the outer folder instead, it would point outside the
            // test's directory.
            std::string link
                = c.name == "relative to the link's folder" ? dir / "pics/link.png" : dir / "link.png";
            fs::create_symlink(c.link, link);
            auto file = AtomicFile::create(link);
            ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
            ASSERT_TRUE(write_text(*file, "new").has_value());
            ASSERT_TRUE(file->commit().has_value()) << c.name;
            EXPECT_EQ(contents(dir / c.lands_at), "new") << c.name;
            // Renaming onto the link's own path would put a regular file in its place; the target
            // has to be resolved before the temporary is renamed.
            EXPECT_TRUE(fs::is_symlink(link)) << c.name << ": the link stays a link";
        }
        test::TempDir dir("atomic-file-test");
        // A link that points at itself never resolves, so create() has to give up with an error
        // rather than follow it for ever.
        fs::create_symlink(dir / "loop.png", dir / "loop.png");
        auto loop = AtomicFile::create(dir / "loop.png");
        ASSERT_FALSE(loop.has_value());
        EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
    }

    // A FIFO would block an open(2) for writing until someone reads it: none may be opened at all.
    TEST(AtomicFile, OnlyARegularFileOrANewNameIsWritten)
    {
        test::TempDir dir("atomic-file-test");
        ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
        // The type has to be judged after following links: this link must be refused with the same
        // message as the FIFO itself.
        fs::create_symlink(dir / "fifo.png", dir / "to-fifo.png");
        fs::create_directory(dir / "folder.png");
        struct Case {
            std::string target;
            std::string message;
        };
        // Existing targets of another type get a message of their own, while a folder or an
        // unusable parent path gives the system's error text with its Linux number.
        for (const Case& c : {
                 Case { dir / "fifo.png",
                     "Cannot write to a FIFO: only a regular file or a new name can be written" },
                 Case { dir / "to-fifo.png",
                     "Cannot write to a FIFO: only a regular file or a new name can be written" },
                 Case { "/dev/null",
                     "Cannot write to a character device: only a regular file or a new name can be written" },
                 Case { dir / "folder.png", "Is a directory (os error 21)" },
                 Case { dir / "missing/x.png", "No such file or directory (os error 2)" },
                 Case { dir / "fifo.png/x.png", "Not a directory (os error 20)" },
             }) {
            auto file = AtomicFile::create(c.target);
            ASSERT_FALSE(file.has_value()) << c.target;
            EXPECT_EQ(file.error(), c.message) << c.target;
        }
        // Just the three entries made above: a refused create() leaves no temporary behind.
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "fifo.png", "folder.png", "to-fifo.png" }));
    }

    TEST(AtomicFile, AFullDiskLeavesTheOldFileAsItWas)
    {
        SmallTmpfs disk(64 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << disk.problem();
        // The old file goes in before fill() takes the remaining space; afterwards there would be
        // no room for its 10000 bytes.
        const std::string old(10000, 'o');
        put(disk / "a.png", old);
        disk.fill();
        // Creating the temporary is expected to work even on the full disk, so the failure comes
        // from the write below.
        auto file = AtomicFile::create(disk / "a.png");
        ASSERT_TRUE(file.has_value()) << file.error();
        // Four times the size of the whole disk (256 KiB against 64 KiB), so the write could not
        // fit even if some space were left.
        const std::vector<uint8_t> big(256 * 1024, 'n');
        auto written = file->write(big.data(), big.size());
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), "No space left on device (os error 28)");
        // Copied now, because the next statement destroys the AtomicFile that knows the path.
        std::string temporary = file->temporary_path();
        // Assigning an error destroys the held AtomicFile without a commit, which has to remove
        // the temporary while the disk is still mounted for the checks.
        file = make_error(std::string("dropped"));
        EXPECT_EQ(contents(disk / "a.png"), old);
        EXPECT_FALSE(fs::exists(temporary));
    }

} // namespace
} // namespace generator::util
