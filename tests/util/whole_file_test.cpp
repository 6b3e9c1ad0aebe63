// Reading the files a user names: only regular files, never blocking, bounded by the file's size.

#include "util/whole_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peak_rss.h"
#include "temp_dir.h"

namespace generator::util {
namespace {

    namespace fs = std::filesystem;

    // The temporary stream closes at the end of the statement, so the text is on file before the
    // caller reads it back.
    void put(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Folds success and failure into one string, so a table row can expect either. max_bytes only
    // feeds the error's text: pass the bound given to the reader wherever "larger than N bytes" is
    // expected.
    std::string outcome(const Result<std::string, FileReadError>& read, size_t max_bytes = 0)
    {
        return read ? "read: " + *read : "error: " + read.error().text(max_bytes);
    }

    // Each of these would block open(2) or read(2), or never end, if it were opened as a file.
    TEST(ReadRegularFile, RefusesWhatIsNotARegularFileWithoutBlocking)
    {
        test::TempDir dir("whole-file-test");
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        // Following the link leads to the same blocking open as the fifo itself.
        fs::create_symlink(dir / "fifo", dir / "to-fifo");
        fs::create_directory(dir / "folder");
        struct Case {
            std::string path;
            std::string outcome;
        };
        for (const Case& c : {
                 Case { dir / "fifo", "error: not a regular file" },
                 Case { dir / "to-fifo", "error: not a regular file" },
                 Case { "/dev/zero", "error: not a regular file" },
                 Case { dir / "folder", "error: not a regular file" },
                 Case { dir / "missing", "error: No such file or directory (os error 2)" },
             }) {
            EXPECT_EQ(outcome(read_regular_file(c.path.c_str())), c.outcome) << c.path;
            // Reading just the start must refuse the same paths with the same texts, so one
            // expected outcome serves both calls.
            EXPECT_EQ(outcome(read_file_start(c.path.c_str(), 100, '\n')), c.outcome) << c.path;
        }
        EXPECT_FALSE(read_whole_file((dir / "fifo").c_str()).has_value());
    }

    TEST(ReadRegularFile, ReadsUpToTheBoundAndNoFurther)
    {
        test::TempDir dir("whole-file-test");
        put(dir / "ten", "0123456789");
        put(dir / "empty", "");
        struct Case {
            std::string name;
            size_t max_bytes;
            std::string outcome;
        };
        // The bound is inclusive: ten bytes pass with a bound of 10 and fail with 9. An empty file
        // under a bound of 0 is a successful read of nothing, not an error.
        for (const Case& c : {
                 Case { "ten", 10, "read: 0123456789" },
                 Case { "ten", 9, "error: larger than 9 bytes" },
                 Case { "empty", 0, "read: " },
             }) {
            EXPECT_EQ(outcome(read_regular_file((dir / c.name).c_str(), c.max_bytes), c.max_bytes), c.outcome)
                << c.name << " " << c.max_bytes;
        }
        // A file whose size says nothing (as in /proc) is read to its end.
        auto status = read_regular_file("/proc/self/status", 1 << 20);
        // Fatal on failure, because the next line dereferences the result.
        ASSERT_TRUE(status.has_value()) << status.error().text();
        EXPECT_NE(status->find("VmHWM"), std::string::npos);
    }

    // A sparse file of 6 GB costs nothing on disk; reading it would cost 6 GB of memory.
    TEST(ReadRegularFile, AHugeFileIsRefusedFromItsSize)
    {
        test::TempDir dir("whole-file-test");
        {
            // Creates the empty file that truncate then extends. The cast comes before the shift
            // because 6 << 30 does not fit an int.
            std::ofstream(dir / "sparse");
            ASSERT_EQ(::truncate((dir / "sparse").c_str(), off_t(6) << 30), 0);
        }
        // The reset comes before the baseline, so the difference below counts only what the read
        // itself adds to the peak.
        bool const measured = reset_peak_rss();
        auto before = peak_rss_bytes();
        auto read = read_regular_file((dir / "sparse").c_str(), size_t(16) << 20);
        EXPECT_EQ(outcome(read, size_t(16) << 20), "error: larger than 16777216 bytes");
        // Without the kernel's figures only the refusal is checked. The 8 MiB allowance is half
        // the 16 MiB bound, so a reader that filled memory up to the bound before refusing would
        // fail too.
        if (measured && before) {
            EXPECT_LT(*peak_rss_bytes() - *before, size_t(8) << 20);
        }
    }

    TEST(ReadFileStart, EndsAfterTheStopByteOrAtTheBound)
    {
        test::TempDir dir("whole-file-test");
        put(dir / "lines", "#!/bin/sh\necho hi\n");
        put(dir / "long", std::string(10000, 'x') + "\nnext");
        put(dir / "no-newline", "abc");
        struct Case {
            std::string name;
            size_t max_bytes;
            std::string outcome;
        };
        // "#!/bin/sh" is 9 bytes and its line feed the tenth: a bound of 10 still includes the
        // stop byte, 9 ends just before it. Reaching the bound is no error here, unlike in
        // read_regular_file, and neither is a file that ends without the stop byte.
        for (const Case& c : {
                 Case { "lines", 100, "read: #!/bin/sh\n" },
                 Case { "lines", 10, "read: #!/bin/sh\n" },
                 Case { "lines", 9, "read: #!/bin/sh" },
                 Case { "long", 5000, "read: " + std::string(5000, 'x') },
                 Case { "no-newline", 100, "read: abc" },
             }) {
            EXPECT_EQ(outcome(read_file_start((dir / c.name).c_str(), c.max_bytes, '\n')), c.outcome)
                << c.name << " " << c.max_bytes;
        }
    }

} // namespace
} // namespace generator::util
