#pragma once

// Growable bytes in memory of their own (an anonymous mapping, grown with mremap), for the big
// buffers that helper threads fill during one call. Taken from malloc, such a buffer lands in the
// helper's arena, and once glibc has raised its mmap threshold (it does so after freeing any mapped
// block of up to 32 MiB) the arena keeps what the buffer used when it is freed: the resident size
// then grew call after call although nothing was live. A mapping goes back to the system whole.
// Never zero-filled by us: pages are touched only where they are written.

#include <cstddef>
#include <cstdint>

namespace generator::canvas {

class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes() { release(); }

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t capacity() const { return m_capacity; }
    size_t size() const { return m_size; }
    void set_size(size_t size) { m_size = size; }

    // Room for at least `room` more bytes past size(), the bytes so far kept; throws std::bad_alloc.
    void reserve_more(size_t room);
    // Gives the memory back; empty afterwards.
    void release();

private:
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0; // whole pages
    size_t m_size = 0;
};

} // namespace generator::canvas
