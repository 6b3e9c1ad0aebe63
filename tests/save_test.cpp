// Saving: the order of the checks, the path expansion, file-system errors and the file written.

#include "save.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace generator {
namespace {

    namespace fs = std::filesystem;

    // Builds parameters that render and save without error, so each test below changes only the
    // field it is about. Whatever a test then sees fail comes from that one change.
    config::TakeSnapshotParams settings(std::optional<std::string> save_path)
    {
        config::TakeSnapshotParams p;
        p.mac_window_bar = true;
        p.code_font_family = "DejaVu Sans Mono";
        p.watermark_font_family = "DejaVu Sans";
        p.code = "let a = 1234";
        p.code_file_path = "example.rs";
        p.extension = "rs";
        p.save_path = std::move(save_path);
        p.themes_folder = std::string(GENERATOR_TEST_DATA) + "/pipeline/themes";
        p.fonts_folder = "/nonexistent/fonts";
        p.theme = "pipeline";
        p.bg_theme = "default";
        p.start_line_number = 1;
        return p;
    }

    // Owns a fresh directory for one test and deletes it with its contents when the test's scope
    // ends, including after a failed ASSERT.
    class TempDir {
    public:
        TempDir()
        {
            std::string pattern = (fs::temp_directory_path() / "save-test-XXXXXX").string();
            // mkdtemp writes the unique name over the X characters in place, so it needs a
            // writable buffer. The result points into pattern, and m_path keeps its own copy.
            m_path = mkdtemp(pattern.data());
        }
        ~TempDir() { fs::remove_all(m_path); }
        const fs::path& path() const { return m_path; }
        std::string operator/(const std::string& name) const { return (m_path / name).string(); }

    private:
        fs::path m_path;
    };

    // Changes HOME for the whole process and puts the earlier state back on destruction, so later
    // tests see the environment they would have had.
    class HomeEnvironment {
    public:
        explicit HomeEnvironment(const char* value)
        {
            // The value is copied before setenv runs, because the pointer from getenv may not
            // survive a change to the environment. An empty m_saved means HOME was unset, which
            // differs from set but empty.
            if (const char* old = std::getenv("HOME"))
                m_saved = old;
            value ? setenv("HOME", value, 1) : unsetenv("HOME");
        }
        ~HomeEnvironment() { m_saved ? setenv("HOME", m_saved->c_str(), 1) : unsetenv("HOME"); }

    private:
        std::optional<std::string> m_saved;
    };

    struct PngHeader {
        bool valid = false;
        uint32_t width = 0, height = 0;
        int bit_depth = 0, colour_type = 0;
    };

    // Reads the 33 bytes that open a PNG: 8 of signature, then the IHDR chunk with 4 of length, 4
    // of type, 13 of data and 4 of checksum. A missing or shorter file gives a header with valid
    // false. The checksum is not verified.
    PngHeader read_header(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        unsigned char b[33] = {};
        if (!in.read(reinterpret_cast<char*>(b), sizeof b))
            return {};
        static const unsigned char signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        PngHeader h;
        h.valid = std::equal(signature, signature + 8, b)
            && std::string(reinterpret_cast<char*>(b + 12), 4) == "IHDR";
        // PNG stores integers with the high byte first: 00 00 04 D2 gives 4 x 256 + 210 = 1234.
        // The casts come before the shifts so that a high byte of 128 or more does not shift into
        // the sign bit of an int.
        auto be32 = [&](int at) {
            return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        };
        h.width = be32(16);
        h.height = be32(20);
        h.bit_depth = b[24];
        h.colour_type = b[25];
        return h;
    }

    TEST(SaveSnapshot, PathChecksComeBeforeRendering)
    {
        struct Case {
            std::optional<std::string> path;
            std::string message;
        };
        // The suffix must match exactly: upper case, a trailing space and a missing dot are all
        // refused. A missing path has its own message, distinct from an empty one.
        for (const Case& c : { Case { std::nullopt, "Cannot find 'save_path' in config" },
                 Case { "/tmp/x.PNG", "The save_path must ends with .png" },
                 Case { "/tmp/x.png ", "The save_path must ends with .png" },
                 Case { "png", "The save_path must ends with .png" },
                 Case { "", "The save_path must ends with .png" },
                 Case { "/tmp/x.jpg", "The save_path must ends with .png" } }) {
            auto params = settings(c.path);
            params.bg_theme = "no such theme"; // rendering would fail: it must not be reached
            auto saved = save_snapshot(std::move(params));
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().message, c.message);
        }
    }

    TEST(SaveSnapshot, WritesAnRgbaPngOfTheCanvasSize)
    {
        TempDir dir;
        ASSERT_TRUE(save_snapshot(settings(dir / "a.png")).has_value());
        PngHeader h = read_header(dir / "a.png");
        EXPECT_TRUE(h.valid);
        // (19.05 + 12 x 9.05 + 40 + 244) x 3 = 1234.95, with the fraction dropped. The digits in
        // the sample code are unrelated.
        EXPECT_EQ(h.width, 1234u);
        EXPECT_EQ(h.height, 750u);
        EXPECT_EQ(h.bit_depth, 8);
        // In PNG, colour type 6 is truecolour with alpha.
        EXPECT_EQ(h.colour_type, 6);
    }

    // The shortest accepted path: the suffix alone, with no name before it.
    TEST(SaveSnapshot, FourBytePathPasses)
    {
        TempDir dir;
        std::string old = fs::current_path();
        fs::current_path(dir.path());
        auto saved = save_snapshot(settings(".png"));
        // Restored before the assertions, since a failed ASSERT returns at once and would leave
        // the process inside a directory that is about to be deleted.
        fs::current_path(old);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_TRUE(read_header(dir / ".png").valid);
    }

    TEST(SaveSnapshot, RenderErrorIsTheMessageAndNothingIsWritten)
    {
        TempDir dir;
        auto params = settings(dir / "a.png");
        // The path is valid here, so the failure comes from rendering, and the target must not
        // exist even as an empty file.
        params.extension = "nope";
        auto saved = save_snapshot(std::move(params));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, "No such highlight syntax for nope");
        EXPECT_FALSE(fs::exists(dir / "a.png"));
    }

    TEST(SaveSnapshot, HomeExpansion)
    {
        TempDir dir;
        fs::create_directory(dir / "pics");
        // Declared after dir, so it is destroyed first and HOME is restored before the directory
        // it names is removed.
        HomeEnvironment home(dir.path().c_str());
        // Only the leading ~ is expanded; the one inside the file name stays as it is.
        ASSERT_TRUE(save_snapshot(settings("~/pics/a~b.png")).has_value());
        EXPECT_TRUE(read_header(dir / "pics/a~b.png").valid);
        ASSERT_TRUE(save_snapshot(settings("$HOME/x.png")).has_value());
        EXPECT_TRUE(read_header(dir / "x.png").valid);
    }

    TEST(SaveSnapshot, HomeUnset)
    {
        TempDir dir;
        HomeEnvironment home(nullptr);
        auto saved = save_snapshot(settings("~/x.png"));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, "environment variable not found");
        // A path without ~ or $HOME does not need it.
        ASSERT_TRUE(save_snapshot(settings(dir / "plain.png")).has_value());
        EXPECT_TRUE(read_header(dir / "plain.png").valid);
    }

    TEST(SaveSnapshot, FileSystemErrors)
    {
        TempDir dir;
        fs::create_directory(dir / "folder.png");
        struct Case {
            std::string path;
            std::string message;
        };
        // The second path is a directory whose name ends in .png, so it passes the suffix check
        // and fails only when the file system is asked to write it.
        for (const Case& c : { Case { dir / "missing/x.png", "No such file or directory (os error 2)" },
                 Case { dir / "folder.png", "Is a directory (os error 21)" } }) {
            auto saved = save_snapshot(settings(c.path));
            ASSERT_FALSE(saved.has_value()) << c.path;
            EXPECT_EQ(saved.error().message, c.message);
        }
        EXPECT_FALSE(fs::exists(dir / "missing")) << "no folder is created";
    }

    TEST(SaveSnapshot, SavingAgainReplacesTheFile)
    {
        TempDir dir;
        auto marked = settings(dir / "a.png");
        // The watermark makes the first picture taller, 861 rows against 750, so the second save
        // has less to write.
        marked.watermark = "watermark";
        ASSERT_TRUE(save_snapshot(std::move(marked)).has_value());
        EXPECT_EQ(read_header(dir / "a.png").height, 861u);
        auto size_before = fs::file_size(dir / "a.png");
        ASSERT_TRUE(save_snapshot(settings(dir / "a.png")).has_value());
        EXPECT_EQ(read_header(dir / "a.png").height, 750u);
        // The smaller picture is written over the larger one: nothing of the old file may follow it.
        auto const size_after = fs::file_size(dir / "a.png");
        // If old bytes stayed behind, the size would not shrink, and the old picture's own IEND
        // would still satisfy the check below. This comparison is what exposes them.
        EXPECT_LT(size_after, size_before);
        std::ifstream in(dir / "a.png", std::ios::binary);
        // IEND carries no data, so it takes 12 bytes: 4 of length, 4 of type, 4 of checksum. The
        // type therefore starts at tail + 4.
        in.seekg(std::streamoff(size_after) - 12);
        char tail[12] = {};
        in.read(tail, 12);
        EXPECT_EQ(std::string(tail + 4, 4), "IEND") << "the file ends with the new picture's last chunk";
    }

} // namespace
} // namespace generator
