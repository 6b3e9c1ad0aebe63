/*
 * Appends a computed byte pattern through repeated reservations and reads it back at the end, then
 * checks that impossible reservations throw and leave the buffer usable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "canvas/mapped_bytes.h"

using namespace generator::canvas;

namespace {

TEST(MappedBytes, GrowsKeepingWhatWasWritten)
{
    MappedBytes bytes;
    EXPECT_EQ(bytes.data(), nullptr);
    size_t written = 0;
    // The last 10 bytes need no growth: 3215361 are written by then, and a capacity divisible by
    // 4096 leaves at least 4095 spare.
    for (size_t room : { size_t(1), size_t(4096), size_t(65536), size_t(3 << 20), size_t(10) }) {
        bytes.reserve_more(room);
        ASSERT_NE(bytes.data(), nullptr);
        EXPECT_GE(bytes.capacity() - bytes.size(), room);
        EXPECT_EQ(bytes.capacity() % 4096, 0u);
        for (size_t i = 0; i < room; ++i)
            bytes.data()[written + i] = uint8_t((written + i) * 7);
        written += room;
        bytes.set_size(written);
    }
    for (size_t i = 0; i < written; ++i)
        ASSERT_EQ(bytes.data()[i], uint8_t(i * 7)) << i;

    bytes.release();
    EXPECT_EQ(bytes.data(), nullptr);
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(MappedBytes, RefusesWhatCannotBeMapped)
{
    MappedBytes bytes;
    EXPECT_THROW(bytes.reserve_more(size_t(1) << 62), std::bad_alloc);
    EXPECT_EQ(bytes.data(), nullptr);
    bytes.reserve_more(16); // still usable
    EXPECT_NE(bytes.data(), nullptr);
    // With 16 bytes in use, adding SIZE_MAX - 8 wraps to 7, which would seem to fit already.
    bytes.set_size(16);
    EXPECT_THROW(bytes.reserve_more(SIZE_MAX - 8), std::bad_alloc); // the sum overflows
    EXPECT_EQ(bytes.size(), 16u);
}

} // namespace
