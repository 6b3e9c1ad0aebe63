// Saving: the order of the checks, the path expansion, file-system errors and the file written.

#include "save.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "canvas/memory_guard.h"
#include "util/peak_rss.h"
#include "util/small_tmpfs.h"
#include "util/temp_dir.h"

namespace generator {
namespace {

    namespace fs = std::filesystem;

    // A complete set of settings that renders, so each test changes just the field it is about.
    // The fonts folder does not exist, which does not stop a save. With these values the picture
    // is 1234 by 750 pixels, a size several tests rely on.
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

    // Sets HOME for the life of the object, or unsets it when given null, and puts the former
    // state back at the end, also when an ASSERT leaves the test early. The environment belongs to
    // the whole process, so a leftover value would reach later tests.
    class HomeEnvironment {
    public:
        explicit HomeEnvironment(const char* value)
        {
            // The value is copied at once because the pointer from getenv may no longer hold it
            // after setenv. An empty optional means HOME was not set, which the destructor
            // restores by unsetting, unlike a HOME that was set but empty.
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

    // Reads the 33 bytes every PNG starts with: 8 of signature, then the IHDR chunk with 4 of
    // length, 4 of type, 13 of data and 4 of CRC. A missing or shorter file gives the default
    // header with valid false, so callers need no separate check that the file exists. The CRC is
    // not compared here.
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
        // PNG stores its numbers with the highest byte first: 00 00 04 D2 gives 4 * 256 + 210 =
        // 1234.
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
        // The ending is compared exactly: capitals, a trailing space or a missing dot all fail. An
        // empty path counts as a wrong ending, not as an absent setting.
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
        test::TempDir dir("save-test");
        ASSERT_TRUE(save_snapshot(settings(dir / "a.png")).has_value());
        PngHeader h = read_header(dir / "a.png");
        EXPECT_TRUE(h.valid);
        EXPECT_EQ(h.width, 1234u);
        EXPECT_EQ(h.height, 750u);
        EXPECT_EQ(h.bit_depth, 8);
        // Colour type 6 is truecolour with an alpha channel, here at 8 bits per channel.
        EXPECT_EQ(h.colour_type, 6);
    }

    TEST(SaveSnapshot, FourBytePathPasses)
    {
        test::TempDir dir("save-test");
        std::string old = fs::current_path();
        // The path has to be relative to be four bytes long, so the working directory is moved. It
        // is process-wide and is put back before the assertion, which would otherwise return from
        // the test with it still changed.
        fs::current_path(dir.path());
        auto saved = save_snapshot(settings(".png"));
        fs::current_path(old);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_TRUE(read_header(dir / ".png").valid);
    }

    TEST(SaveSnapshot, RenderErrorIsTheMessageAndNothingIsWritten)
    {
        test::TempDir dir("save-test");
        auto params = settings(dir / "a.png");
        // The path is valid this time, so the checks pass and the failure comes from rendering.
        // The extension decides, although code_file_path still ends in .rs.
        params.extension = "nope";
        auto saved = save_snapshot(std::move(params));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, "No such highlight syntax for nope");
        EXPECT_FALSE(fs::exists(dir / "a.png"));
    }

    TEST(SaveSnapshot, HomeExpansion)
    {
        test::TempDir dir("save-test");
        fs::create_directory(dir / "pics");
        HomeEnvironment home(dir.path().c_str());
        // Only the leading ~ stands for the home folder; the one inside "a~b.png" is an ordinary
        // character and must survive in the file name.
        ASSERT_TRUE(save_snapshot(settings("~/pics/a~b.png")).has_value());
        EXPECT_TRUE(read_header(dir / "pics/a~b.png").valid);
        ASSERT_TRUE(save_snapshot(settings("$HOME/x.png")).has_value());
        EXPECT_TRUE(read_header(dir / "x.png").valid);
    }

    TEST(SaveSnapshot, HomeUnset)
    {
        test::TempDir dir("save-test");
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
        test::TempDir dir("save-test");
        // A directory whose name ends in .png passes the check of the ending, so the refusal has
        // to come from the file system.
        fs::create_directory(dir / "folder.png");
        struct Case {
            std::string path;
            std::string message;
        };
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
        test::TempDir dir("save-test");
        auto marked = settings(dir / "a.png");
        // The watermark makes the first picture taller, 861 rows against 750, so the second save
        // has a longer file to replace.
        marked.watermark = "watermark";
        ASSERT_TRUE(save_snapshot(std::move(marked)).has_value());
        EXPECT_EQ(read_header(dir / "a.png").height, 861u);
        auto size_before = fs::file_size(dir / "a.png");
        ASSERT_TRUE(save_snapshot(settings(dir / "a.png")).has_value());
        EXPECT_EQ(read_header(dir / "a.png").height, 750u);
        // The smaller picture is written over the larger one: nothing of the old file may follow it.
        auto const size_after = fs::file_size(dir / "a.png");
        EXPECT_LT(size_after, size_before);
        std::ifstream in(dir / "a.png", std::ios::binary);
        // An IEND chunk carries no data and takes 12 bytes: 4 of length, 4 of type, 4 of CRC. Its
        // type therefore starts 4 bytes into the tail.
        in.seekg(std::streamoff(size_after) - 12);
        char tail[12] = {};
        in.read(tail, 12);
        EXPECT_EQ(std::string(tail + 4, 4), "IEND") << "the file ends with the new picture's last chunk";
    }

    // Returns the whole file as bytes. A file that cannot be opened gives an empty string, which
    // is_whole_png refuses.
    std::string contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TEST(SaveSnapshot, AFullDiskKeepsTheOldPictureAndLeavesNothingNew)
    {
        // 256 KiB must hold the first picture, saved while there is still room, and be small
        // enough to fill. Where the file system cannot be mounted the test is skipped.
        SmallTmpfs disk(256 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << disk.problem();
        ASSERT_TRUE(save_snapshot(settings(disk / "old.png")).has_value());
        const std::string old = contents(disk / "old.png");
        ASSERT_TRUE(read_header(disk / "old.png").valid);
        disk.fill();
        // One name already has a picture and the other is new: the failed save must leave the
        // first unchanged and must not create the second.
        for (const char* name : { "old.png", "new.png" }) {
            auto larger = settings(disk / name);
            larger.watermark = "watermark";
            auto saved = save_snapshot(std::move(larger));
            ASSERT_FALSE(saved.has_value()) << name;
            EXPECT_EQ(saved.error().message, "No space left on device (os error 28)");
        }
        // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
        EXPECT_TRUE(contents(disk / "old.png") == old) << "the old picture is byte for byte as it was";
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(disk / ""))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // The exact listing also rules out a leftover temporary under any name. It is sorted
        // because a directory is iterated in no particular order.
        EXPECT_EQ(names, (std::vector<std::string> { "filler", "old.png" }));
    }

    // A whole PNG: the signature, then chunks whose CRCs hold, the last an IEND that ends the file.
    bool is_whole_png(const std::string& bytes)
    {
        if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
            return false;
        auto be32 = [&](size_t at) {
            // A plain char may be signed, so without the cast a byte such as 0x89 would widen to
            // 0xFFFFFF89 and spoil the number.
            auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(bytes[at + i])); };
            return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        };
        // Each chunk needs 12 bytes besides its data. `at` never passes the end, because the
        // length is checked before it moves on, so the subtraction cannot wrap. A file that stops
        // without an IEND leaves the loop and fails.
        for (size_t at = 8; bytes.size() - at >= 12;) {
            size_t length = be32(at);
            if (length > bytes.size() - at - 12)
                return false;
            // The CRC covers the chunk's type and data but not its length field, hence the start
            // at +4 and the 4 extra bytes.
            auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), uInt(length + 4));
            if (crc != be32(at + 8 + length))
                return false;
            bool end = bytes.compare(at + 4, 4, "IEND") == 0;
            at += 12 + length;
            if (end)
                return at == bytes.size();
        }
        return false;
    }

    // Two pictures of different sizes saved in turn to one path: a reader must see one of them whole
    // each time, never a file cut short or a mix.
    TEST(SaveSnapshot, AReaderNeverSeesAPartPicture)
    {
        test::TempDir dir("save-test");
        auto small = settings(dir / "a.png");
        auto tall = settings(dir / "a.png");
        tall.code = "let a = 1234;\nlet b = 5678;\nlet c = 9;\nlet d = 10;";
        tall.watermark = "watermark";
        // The first picture is in place before the reader starts; otherwise a file not yet there
        // would read as empty and count as partial.
        ASSERT_TRUE(save_snapshot(small).has_value());
        ASSERT_TRUE(is_whole_png(contents(dir / "a.png")));

        std::atomic<bool> done { false };
        std::atomic<int> reads { 0 }, partial { 0 };
        // The reader only counts, and the counts are checked after the join. Reading without a
        // pause gives it many chances to hit the moment of replacement.
        std::thread reader([&] {
            while (!done.load()) {
                ++reads;
                if (!is_whole_png(contents(dir / "a.png")))
                    ++partial;
            }
        });
        // Even rounds write the small picture and odd ones the tall, so from the second round on
        // each save changes the file's size.
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(save_snapshot(i % 2 ? tall : small).has_value());
        done = true;
        reader.join();
        // Without a single read, the check for no partial pictures would pass while proving
        // nothing.
        EXPECT_GT(reads.load(), 0);
        EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
    }

    TEST(SaveSnapshot, AFifoIsRefusedWithoutBlocking)
    {
        test::TempDir dir("save-test");
        // Opening a FIFO for writing normally waits until someone opens it for reading. Nobody
        // does here, so a save that simply opened the path would hang instead of returning an
        // error.
        ASSERT_EQ(::mkfifo((dir / "a.png").c_str(), 0600), 0);
        auto saved = save_snapshot(settings(dir / "a.png"));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message,
            "Cannot write to a FIFO: only a regular file or a new name can be written");
    }

    // Bytes that are not UTF-8 name the file as given; decoded, they would name another one.
    TEST(SaveSnapshot, PathsThatAreNotUtf8AreUsedAsGiven)
    {
        test::TempDir dir("save-test");
        // A lone 0xE8 or 0xE9 followed by an ASCII character is not valid UTF-8. The theme is
        // copied into such a folder so that reading goes through raw bytes as well as writing.
        const std::string themes = dir / "th\xE8mes";
        fs::create_directory(themes);
        fs::copy_file(std::string(GENERATOR_TEST_DATA) + "/pipeline/themes/pipeline.tmTheme",
            themes + "/pipeline.tmTheme");
        auto params = settings(dir / "caf\xE9.png");
        params.themes_folder = themes;
        auto saved = save_snapshot(std::move(params));
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_TRUE(read_header(dir / "caf\xE9.png").valid);
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // The names on disk must match byte for byte, with no second entry under a converted
        // spelling.
        EXPECT_EQ(names, (std::vector<std::string> { "caf\xE9.png", "th\xE8mes" }));
    }

    std::optional<uint64_t> scarce_memory() { return uint64_t(256) << 20; }
    // The limit is half of what is available, so these 8 MiB give the 4 MiB named in the refusal
    // below.
    std::optional<uint64_t> hardly_any_memory() { return uint64_t(8) << 20; }

    // 20,000 lines make a picture of about 3 GB of pixels: drawn and encoded a band at a time
    // straight into the file, it saves with 256 MiB available, and the process grows by far less.
    TEST(SaveSnapshot, ATallPictureSavesWithinLittleMemory)
    {
        test::TempDir dir("save-test");
        auto params = settings(dir / "a.png");
        params.code.clear();
        for (int line = 0; line < 20000; ++line)
            params.code += "let a = " + std::to_string(line) + ";\n";
        // The memory source is shared by the whole process. The former one goes back right after
        // the save and before the assertions, so a failure cannot leave later tests with the small
        // figure.
        auto previous = canvas::set_available_memory_source(scarce_memory);
        // A peak never falls by itself: without the reset, an earlier test's higher peak could
        // hide this save's growth. Where the reset or a reading is not available, the bound is not
        // checked.
        bool const measured = reset_peak_rss();
        auto before = peak_rss_bytes();
        auto saved = save_snapshot(std::move(params));
        auto after = peak_rss_bytes();
        canvas::set_available_memory_source(previous);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        PngHeader const h = read_header(dir / "a.png");
        ASSERT_TRUE(h.valid);
        // At least 60 rows for each line of code, which is more than 1.2 million rows, shows that
        // the picture was not cut short to fit.
        EXPECT_GT(h.height, 20000u * 60);
#if !defined(__SANITIZE_ADDRESS__) // its allocator keeps freed memory in quarantine
        if (measured && before && after) {
            EXPECT_LT(*after - *before, size_t(128) << 20) << "the pixels alone are some 3 GB";
        }
#else
        (void)measured, (void)before, (void)after;
#endif
    }

    // With less memory than the stream's bands and encoders take, the picture is refused before
    // they are allocated, and nothing is written.
    TEST(SaveSnapshot, APictureTooLargeForTheMemoryIsRefusedBeforeAllocating)
    {
        test::TempDir dir("save-test");
        auto previous = canvas::set_available_memory_source(hardly_any_memory);
        // These are the settings that save elsewhere. The pixels alone, 1234 * 750 * 4 bytes, are
        // about 3.5 MiB and would fit in 4 MiB, so the refusal depends on counting the working
        // memory too.
        auto saved = save_snapshot(settings(dir / "a.png"));
        canvas::set_available_memory_source(previous);
        ASSERT_FALSE(saved.has_value());
        const std::string& message = saved.error().message;
        // The message is checked in pieces, leaving out the picture's size and the amount needed,
        // while the limit and its explanation are compared in full.
        EXPECT_EQ(message.rfind("Cannot create a canvas of ", 0), 0u) << message;
        EXPECT_NE(message.find(" pixels: drawing and encoding it needs "), std::string::npos) << message;
        EXPECT_NE(message.find(
                      ", more than the limit of 4 MiB (half of the memory available now, at most 4096 MiB)"),
            std::string::npos)
            << message;
        EXPECT_FALSE(fs::exists(dir / "a.png"));
        EXPECT_TRUE(fs::is_empty(dir.path())) << "no temporary left beside it";
    }

    TEST(SaveSnapshot, ASymlinkIsWrittenWhereItPoints)
    {
        test::TempDir dir("save-test");
        fs::create_directory(dir / "pics");
        // The link's target is relative to the link's own folder, not to the working directory,
        // and does not exist yet. The save must create it there and leave the link a link, not put
        // a regular file in its place.
        fs::create_symlink("pics/real.png", dir / "link.png");
        ASSERT_TRUE(save_snapshot(settings(dir / "link.png")).has_value());
        EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
        EXPECT_TRUE(read_header(dir / "pics/real.png").valid);
    }

} // namespace
} // namespace generator
