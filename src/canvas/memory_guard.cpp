/*
 * Estimates in bytes what a picture or stream will take and compares that with a limit derived
 * from the memory available at that moment. The check functions read the figure through a
 * replaceable source on each call and return an error text instead of allocating anything.
 */
#include "canvas/memory_guard.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "util/whole_file.h"

namespace generator::canvas {

namespace {

    // The encoder's rows in flight and the least output room of its strips.
    constexpr uint64_t kEncoderFixedBytes = uint64_t(1) << 20;

    std::atomic<AvailableMemorySource> g_source { available_memory_from_meminfo };

    uint64_t mebibytes_rounded_up(uint64_t bytes) { return (bytes + (uint64_t(1) << 20) - 1) >> 20; }

} // namespace

std::optional<uint64_t> available_memory_from_meminfo()
{
    auto text = util::read_regular_file("/proc/meminfo", 1 << 20);
    if (!text)
        return std::nullopt;
    constexpr std::string_view label = "MemAvailable:";
    size_t at = text->find(label);
    if (at == std::string::npos)
        return std::nullopt;
    // strtoull skips the blanks after the label. The figure is in units of 1024 bytes; a label
    // with no digits after it counts as unknown.
    const char* number = text->c_str() + at + label.size();
    char* end = nullptr;
    unsigned long long kib = std::strtoull(number, &end, 10);
    if (end == number)
        return std::nullopt;
    return uint64_t(kib) * 1024;
}

AvailableMemorySource set_available_memory_source(AvailableMemorySource source)
{
    // Null brings back the default, so the stored pointer is never null and can be called
    // unchecked.
    return g_source.exchange(source ? source : available_memory_from_meminfo);
}

uint64_t picture_memory_need(uint32_t width, uint32_t height)
{
    uint64_t const pixels = uint64_t(width) * height;
    // For 1920 x 1080: 8294400 bytes of pixels, 2 * 129600 for encoding and 1048576 fixed, 9602176
    // in all.
    return pixels * 4 + 2 * (pixels / 16) + kEncoderFixedBytes;
}

uint64_t picture_memory_limit(std::optional<uint64_t> available)
{
    if (!available)
        return kPictureMemoryCeiling;
    // With 6 GiB available the limit is 3 GiB; from 8 GiB up it stays at 4 GiB.
    return std::min(*available / 2, kPictureMemoryCeiling);
}

uint64_t stream_memory_need(uint32_t width, uint32_t height, uint64_t stream_bytes, bool file_in_memory)
{
    return stream_bytes + (file_in_memory ? uint64_t(width) * height / 16 : 0);
}

Result<void, std::string> check_picture_memory(uint32_t width, uint32_t height)
{
    return check_memory_need(width, height, picture_memory_need(width, height));
}

Result<void, std::string> check_memory_need(uint32_t width, uint32_t height, uint64_t need)
{
    uint64_t const limit = picture_memory_limit(g_source.load()());
    if (need <= limit)
        return {};
    // The need is rounded up and the limit down, so the message always shows a need above the
    // limit, even when they differ by one byte.
    return make_error("Cannot create a canvas of " + std::to_string(width) + " x " + std::to_string(height)
        + " pixels: drawing and encoding it needs " + std::to_string(mebibytes_rounded_up(need))
        + " MiB, more than the limit of " + std::to_string(limit >> 20)
        + " MiB (half of the memory available now, at most " + std::to_string(kPictureMemoryCeiling >> 20)
        + " MiB)");
}

} // namespace generator::canvas
