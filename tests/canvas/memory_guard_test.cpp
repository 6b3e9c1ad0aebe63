// The guard before a picture's memory is taken: the limit from the memory available now, and the
// message that names the picture's size and the limit.

#include "canvas/memory_guard.h"

#include <gtest/gtest.h>

#include "canvas/canvas.h"

namespace generator::canvas {
namespace {

    constexpr uint64_t mib = uint64_t(1) << 20;
    constexpr uint64_t gib = uint64_t(1) << 30;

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
                 Case { 1 * gib, 512 * mib },
                 Case { 8 * gib, 4 * gib },
                 Case { 8 * gib + 2, 4 * gib },
                 Case { 64 * gib, 4 * gib },
                 Case { 0, 0 },
                 Case { std::nullopt, 4 * gib },
             })
            EXPECT_EQ(picture_memory_limit(c.available), c.limit) << c.available.value_or(0);
        EXPECT_EQ(picture_memory_ceiling, 4 * gib);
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
                    + std::to_string((need + mib - 1) >> 20) + " MiB, more than the limit of "
                    + std::to_string(limit_mib)
                    + " MiB (half of the memory available now, at most 4096 MiB)");
        }
        // However much is free, the ceiling holds.
        AvailableMemory plenty(1024 * gib);
        EXPECT_FALSE(check_picture_memory(32767, 40000).has_value());
    }

    TEST(PictureMemory, TheCanvasIsRefusedBeforeItIsAllocated)
    {
        AvailableMemory scarce(64 * mib);
        auto canvas = Canvas::create(4000, 4000);
        ASSERT_FALSE(canvas.has_value());
        EXPECT_EQ(canvas.error().rfind(
                      "Cannot create a canvas of 4000 x 4000 pixels: drawing and encoding it needs "),
            0u)
            << canvas.error();
        EXPECT_TRUE(Canvas::create(1000, 1000).has_value()) << "4 MB fits in 32 MiB";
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
