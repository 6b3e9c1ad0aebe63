#pragma once

// Anonymous memory for pixels: zero when fresh, with huge pages where the kernel grants them (they
// cut the page faults of the first touch, which otherwise cost more than filling the memory, by a
// factor of 512, and unmapping 39 MiB from about 6 ms to 0.3 ms). Released with the object.

#include <cstddef>
#include <cstdint>

namespace generator::canvas {

class PixelMemory {
public:
    PixelMemory() = default;
    // Empty (data() null) when the memory cannot be had.
    explicit PixelMemory(size_t bytes);
    PixelMemory(PixelMemory&& other) noexcept;
    PixelMemory& operator=(PixelMemory&& other) noexcept;
    ~PixelMemory();

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Hands the mapping over: base and length for munmap.
    void release(void*& base, size_t& mapped);

private:
    void reset();
    void* m_base = nullptr;
    size_t m_mapped = 0;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace generator::canvas
