/*
 * Grows a private anonymous mapping in whole pages, at least doubling it so that repeated small
 * requests seldom reach the kernel, and unmaps it on release.
 */
#include "canvas/mapped_bytes.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace generator::canvas {

void MappedBytes::reserve_more(size_t room)
{
    if (m_capacity - m_size >= room)
        return;
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (room > SIZE_MAX / 2 - m_size)
        throw std::bad_alloc();
    size_t wanted = std::max(m_size + room, m_capacity * 2);
    wanted = (wanted + page - 1) / page * page;
    // The block may move, so pointers taken from data() earlier no longer hold. The members change
    // only after success: a failure leaves the old bytes in place.
    void* grown = m_data ? mremap(m_data, m_capacity, wanted, MREMAP_MAYMOVE)
                         : mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = wanted;
}

void MappedBytes::release()
{
    if (m_data)
        munmap(m_data, m_capacity);
    m_data = nullptr;
    m_capacity = m_size = 0;
}

} // namespace generator::canvas
