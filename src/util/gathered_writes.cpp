/*
 * Small pieces pile up in one buffer, which is emptied into the file before a piece that would
 * overflow it, so the bytes reach the file in order.
 */
#include "util/gathered_writes.h"

namespace generator::util {

GatheredWrites::GatheredWrites(AtomicFile& file)
    : m_file(file)
{
    m_pending.reserve(kCapacity);
}

Result<void, std::string> GatheredWrites::write(const uint8_t* bytes, size_t size)
{
    if (m_pending.size() + size > kCapacity)
        if (auto flushed = flush(); !flushed)
            return flushed;
    // The buffer is empty by now, so nothing is overtaken.
    if (size >= kCapacity)
        return m_file.write(bytes, size);
    m_pending.insert(m_pending.end(), bytes, bytes + size);
    return {};
}

Result<void, std::string> GatheredWrites::flush()
{
    auto written = m_file.write(m_pending.data(), m_pending.size());
    m_pending.clear();
    return written;
}

} // namespace generator::util
