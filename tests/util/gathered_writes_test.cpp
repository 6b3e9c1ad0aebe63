// Small writes gathered into large ones: the file gets every byte, in order, whatever the sizes.

#include "util/gathered_writes.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace generator::util {
namespace {

    namespace fs = std::filesystem;

    std::string read_all(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    TEST(GatheredWrites, KeepsTheOrderAcrossGatheredAndDirectPieces)
    {
        fs::path const dir = fs::temp_directory_path() / ("gathered-writes-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        constexpr size_t mebibyte = size_t(1) << 20;
        // Pieces below, at and above the gathering's capacity, so that kept bytes must reach the
        // file before a piece that goes there directly.
        const size_t sizes[] = { 12, 4, mebibyte - 10, 20, mebibyte, 3, 2 * mebibyte + 1, 7 };
        std::string expected;
        {
            auto file = AtomicFile::create((dir / "out").string());
            ASSERT_TRUE(file.has_value()) << file.error();
            GatheredWrites output(*file);
            char next = 'a';
            for (size_t size : sizes) {
                std::string piece(size, next);
                next = char(next == 'z' ? 'a' : next + 1);
                expected += piece;
                auto written = output.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
                ASSERT_TRUE(written.has_value()) << written.error();
            }
            ASSERT_TRUE(output.flush().has_value());
            ASSERT_TRUE(file->commit().has_value());
        }
        std::string const got = read_all(dir / "out");
        fs::remove_all(dir);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected); // not EXPECT_EQ: a 4 MiB diff is of no use
    }

} // namespace
} // namespace generator::util
