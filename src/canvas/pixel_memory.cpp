/*
 * Maps zeroed pixel memory that starts on a 2 MiB boundary and asks the kernel to back it with
 * huge pages. The start and length of the mapping are kept apart from the aligned pointer and the
 * size asked for, because unmapping needs the former. Moves hand the mapping over and leave the
 * source empty.
 */
#include "canvas/pixel_memory.h"

#include <limits>
#include <sys/mman.h>
#include <utility>

namespace generator::canvas {

namespace {
    constexpr size_t kHugePage = size_t(2) << 20;
}

PixelMemory::PixelMemory(size_t bytes)
{
    // The upper bound keeps the rounding below from wrapping around.
    if (bytes == 0 || bytes > std::numeric_limits<size_t>::max() - 2 * kHugePage)
        return;
    // One huge page more than the rounded size, as mmap may return any page address: 3 MiB maps 6,
    // which holds the 4 advised MiB wherever the boundary falls.
    size_t const size = (bytes + 2 * kHugePage - 1) / kHugePage * kHugePage;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return;
    uintptr_t const aligned = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
    // Advice for whole huge pages: a range ending inside one would leave that page to small pages
    // (a band of a little under 2 MiB got none). Advice only: failure is harmless.
    size_t const advised = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    madvise(reinterpret_cast<void*>(aligned), advised, MADV_HUGEPAGE);
    m_base = base;
    m_mapped = size;
    m_data = reinterpret_cast<uint8_t*>(aligned);
    m_size = bytes;
}

PixelMemory::PixelMemory(PixelMemory&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr))
    , m_mapped(std::exchange(other.m_mapped, 0))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept
{
    if (this != &other) {
        reset();
        m_base = std::exchange(other.m_base, nullptr);
        m_mapped = std::exchange(other.m_mapped, 0);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PixelMemory::~PixelMemory() { reset(); }

// Passes the mapping to the caller, who must unmap it with exactly these two values; the
// destructor then finds nothing to free.
void PixelMemory::release(void*& base, size_t& mapped)
{
    base = std::exchange(m_base, nullptr);
    mapped = std::exchange(m_mapped, 0);
    m_data = nullptr;
    m_size = 0;
}

void PixelMemory::reset()
{
    if (m_base)
        munmap(m_base, m_mapped);
    m_base = nullptr;
    m_mapped = 0;
    m_data = nullptr;
    m_size = 0;
}

} // namespace generator::canvas
