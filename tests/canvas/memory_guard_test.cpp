// The guard before a picture's memory is taken: the limit from the memory available now, and the
// message that names the picture's size and the limit.

#include "canvas/memory_guard.h"

#include <gtest/gtest.h>

#include "canvas/canvas.h"
#include "canvas/png.h"

namespace generator::canvas {
namespace {

    constexpr uint64_t kMib = uint64_t(1) << 20;
    constexpr uint64_t kGib = uint64_t(1) << 30;

    std::optional<uint64_t> g_available;
    std::optional<uint64_t> test_available() { return g_available; }

    // The memory the guard sees, for the length of a scope.
    class AvailableMemory {
    public:
        explicit AvailableMemory(std::optional<uint64_t> bytes)
        {
            g_available = bytes;
            m_previous = set_available_memory_source(test_available);
        }
        ~AvailableMemory() { set_available_memory_source(m_previous); }

    private:
        AvailableMemorySource m_previous;
    };

    TEST(PictureMemory, TheLimitIsHalfOfWhatIsAvailableAtMostTheCeiling)
    {
        struct Case {
            std::optional<uint64_t> available;
            uint64_t limit;
        };
        for (const Case& c : {
                 Case { 1 * kGib, 512 * kMib },
                 Case { 8 * kGib, 4 * kGib },
                 Case { 8 * kGib + 2, 4 * kGib },
                 Case { 64 * kGib, 4 * kGib },
                 Case { 0, 0 },
                 Case { std::nullopt, 4 * kGib },
             })
            EXPECT_EQ(picture_memory_limit(c.available), c.limit) << c.available.value_or(0);
        EXPECT_EQ(kPictureMemoryCeiling, 4 * kGib);
        auto real = available_memory_from_meminfo();
        ASSERT_TRUE(real.has_value()) << "MemAvailable is read from /proc/meminfo";
        EXPECT_GT(*real, 0u);
    }

    TEST(PictureMemory, APictureJustOverTheLimitIsRefusedWithItsSize)
    {
        const uint32_t width = 3702, height = 60000;
        const uint64_t need = picture_memory_need(width, height);
        EXPECT_GE(need, uint64_t(width) * height * 4) << "at least the canvas";
        {
            AvailableMemory available(2 * need);
            EXPECT_TRUE(check_picture_memory(width, height).has_value()) << "at the limit";
        }
        {
            AvailableMemory available(2 * need - 2);
            auto refused = check_picture_memory(width, height);
            ASSERT_FALSE(refused.has_value()) << "just over the limit";
            const uint64_t limit_mib = (need - 1) >> 20;
            EXPECT_EQ(refused.error(),
                "Cannot create a canvas of 3702 x 60000 pixels: drawing and encoding it needs "
                    + std::to_string((need + kMib - 1) >> 20) + " MiB, more than the limit of "
                    + std::to_string(limit_mib)
                    + " MiB (half of the memory available now, at most 4096 MiB)");
        }
        // However much is free, the ceiling holds.
        AvailableMemory plenty(1024 * kGib);
        EXPECT_FALSE(check_picture_memory(32767, 40000).has_value());
    }

    // A canvas takes no pixel memory; what is refused is the memory a use of it would take: the
    // stream's bands and encoders (with the file, when it is kept in memory), or the whole picture.
    TEST(PictureMemory, WhatTheStreamTakesIsCheckedBeforeItIsAllocated)
    {
        {
            AvailableMemory scarce(8 * kMib);
            auto canvas = Canvas::create(4000, 4000);
            ASSERT_TRUE(canvas.has_value()) << canvas.error();
            canvas->fill_with_color({ 0.2f, 0.3f, 0.4f, 1 });
            auto png = encode_png(*canvas);
            ASSERT_FALSE(png.has_value());
            EXPECT_EQ(png.error().rfind(
                          "Cannot create a canvas of 4000 x 4000 pixels: drawing and encoding it needs "),
                0u)
                << png.error();
            EXPECT_EQ(canvas->data(), nullptr) << "the whole picture is refused too";
        }
        // 400 MB of pixels stream within a limit of 64 MiB; held whole they would not fit.
        AvailableMemory some(128 * kMib);
        auto tall = Canvas::create(100, 1'000'000);
        ASSERT_TRUE(tall.has_value());
        tall->fill_with_color({ 0.2f, 0.3f, 0.4f, 1 });
        size_t bytes = 0;
        auto streamed = stream_png(*tall, [&](const uint8_t*, size_t size) -> Result<void, std::string> {
            bytes += size;
            return {};
        });
        ASSERT_TRUE(streamed.has_value()) << streamed.error();
        EXPECT_GT(bytes, 1000u);
        EXPECT_FALSE(check_picture_memory(100, 1'000'000).has_value());
        // The checks of what the rasteriser cannot represent come first and keep their messages.
        auto too_wide = Canvas::create(32768, 100000);
        ASSERT_FALSE(too_wide.has_value());
        EXPECT_EQ(too_wide.error(),
            "Cannot create a canvas of 32768 x 100000 pixels: the width exceeds the rasteriser's limit of "
            "32767 "
            "pixels");
    }

} // namespace
} // namespace generator::canvas
