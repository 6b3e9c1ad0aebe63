#pragma once

// A least-recently-used cache bounded in entries and in bytes, for the process-wide memos whose keys
// come from the user's text: without a bound, a long session of different texts grows them forever.
// Not thread-safe: the owner holds its own lock around every call.

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

namespace generator::util {

struct CacheLimits {
    size_t entries;
    size_t bytes; // as the owner counts them: its key's and value's heap bytes plus the bookkeeping
};

// Hash and Equal must be transparent when find() is called with another type than Key.
template<typename Key, typename Value, typename Hash, typename Equal> class BoundedCache {
public:
    explicit BoundedCache(CacheLimits limits)
        : m_limits(limits)
    {
    }

    // The value kept for `key`, now the most recently used; nullptr when there is none. The pointer
    // stays valid until the next insert().
    template<typename K> const Value* find(const K& key)
    {
        auto it = m_slots.find(key);
        if (it == m_slots.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second.order);
        return &it->second.value;
    }

    // Keeps `value` for `key` (replacing what was kept), costing `bytes`, then drops the least
    // recently used entries until both limits hold. An entry that alone costs more than the byte
    // limit is not kept (nor is anything, when the entry limit is 0).
    void insert(Key key, Value value, size_t bytes)
    {
        erase(key);
        if (bytes > m_limits.bytes || m_limits.entries == 0)
            return;
        auto [it, added] = m_slots.emplace(std::move(key), Slot { std::move(value), bytes, {} });
        m_order.push_front(&it->first);
        it->second.order = m_order.begin();
        m_bytes += bytes;
        while (m_slots.size() > m_limits.entries || m_bytes > m_limits.bytes)
            erase(*m_order.back());
    }

    size_t size() const { return m_slots.size(); }
    size_t bytes() const { return m_bytes; }
    const CacheLimits& limits() const { return m_limits; }

private:
    template<typename K> void erase(const K& key)
    {
        auto it = m_slots.find(key);
        if (it == m_slots.end())
            return;
        m_bytes -= it->second.bytes;
        m_order.erase(it->second.order);
        m_slots.erase(it);
    }

    using Order = std::list<const Key*>; // most recently used first; points at the slots' keys
    struct Slot {
        Value value;
        size_t bytes;
        typename Order::iterator order;
    };

    CacheLimits m_limits;
    std::unordered_map<Key, Slot, Hash, Equal> m_slots; // node-based: keys stay where they are
    Order m_order;
    size_t m_bytes = 0;
};

} // namespace generator::util
