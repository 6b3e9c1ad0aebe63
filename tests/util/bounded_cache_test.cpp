/*
 * Checks a cache that is bounded both in its number of entries and in the sum of the costs given
 * at insertion. When an insert exceeds either limit, the least recently used entries go until both
 * hold again. The tests fill small caches and compare which keys survive, and where costs matter
 * also size() and bytes(). A find() counts as a use, so the order of lookups and inserts decides
 * what is evicted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/bounded_cache.h"

namespace generator::util {
namespace {

    using Cache = BoundedCache<std::string, int, std::hash<std::string>, std::equal_to<>>;

    // Which of the keys are still kept (find() refreshes them, so it is asked in a fresh copy's order).
    std::vector<std::string> kept(Cache& cache, const std::vector<std::string>& keys)
    {
        // Hits come back in the order of `keys`, so expected lists follow insertion order,
        // whatever the cache's own order of use.
        std::vector<std::string> found;
        for (const std::string& key : keys)
            if (cache.find(key))
                found.push_back(key);
        return found;
    }

    TEST(BoundedCache, LimitsHoldAtTheLimitAndOneOver)
    {
        struct Row {
            const char* name;
            CacheLimits limits;
            std::vector<size_t> costs; // of entries "a", "b", "c", ... inserted in order
            std::vector<std::string> expected;
            size_t bytes;
        };
        // For example, costs 3, 3, 3 and 8 sum to 17 with a limit of 10: dropping "a" leaves 14,
        // "b" 11 and "c" 8, so only "d" stays.
        const Row rows[] = {
            { "entries at the limit", { 3, 100 }, { 1, 1, 1 }, { "a", "b", "c" }, 3 },
            { "one entry over", { 3, 100 }, { 1, 1, 1, 1 }, { "b", "c", "d" }, 3 },
            { "bytes at the limit", { 10, 10 }, { 4, 4, 2 }, { "a", "b", "c" }, 10 },
            { "one byte over", { 10, 10 }, { 4, 4, 3 }, { "b", "c" }, 7 },
            { "a big entry pushes several out", { 10, 10 }, { 3, 3, 3, 8 }, { "d" }, 8 },
            { "an entry as big as the limit is kept", { 10, 10 }, { 10 }, { "a" }, 10 },
            { "an entry bigger than the limit is not", { 10, 10 }, { 2, 11 }, { "a" }, 2 },
            { "no entries allowed", { 0, 10 }, { 1 }, {}, 0 },
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Cache cache(row.limits);
            std::vector<std::string> keys;
            for (size_t i = 0; i < row.costs.size(); ++i) {
                keys.push_back(std::string(1, char('a' + i)));
                cache.insert(keys.back(), int(i), row.costs[i]);
            }
            EXPECT_EQ(cache.size(), row.expected.size());
            EXPECT_EQ(cache.bytes(), row.bytes);
            EXPECT_EQ(kept(cache, keys), row.expected);
        }
    }

    TEST(BoundedCache, TheLeastRecentlyUsedGoesFirst)
    {
        // Four entries of cost 1 never near the 100 bytes, so only the entry limit evicts here.
        Cache cache({ 3, 100 });
        cache.insert("a", 1, 1);
        cache.insert("b", 2, 1);
        cache.insert("c", 3, 1);
        ASSERT_NE(cache.find("a"), nullptr); // now "b" is the oldest
        cache.insert("d", 4, 1);
        EXPECT_EQ(cache.find("b"), nullptr);
        ASSERT_NE(cache.find("a"), nullptr);
        EXPECT_EQ(*cache.find("a"), 1);
        EXPECT_EQ(*cache.find("d"), 4);
    }

    TEST(BoundedCache, ReplacingAnEntryCountsOnlyItsNewCost)
    {
        Cache cache({ 2, 10 });
        cache.insert("a", 1, 6);
        cache.insert("b", 2, 4);
        cache.insert("a", 3, 2); // replaced, not added: "b" stays
        EXPECT_EQ(cache.size(), 2u);
        // 2 for the new "a" and 4 for "b". Were the old 6 still counted, the sum would be 12, over
        // the limit of 10.
        EXPECT_EQ(cache.bytes(), 6u);
        EXPECT_EQ(*cache.find("a"), 3);
        EXPECT_EQ(*cache.find("b"), 2);
        cache.insert("b", 4, 20); // too big now: dropped, not kept at its old value
        EXPECT_EQ(cache.find("b"), nullptr);
        EXPECT_EQ(cache.bytes(), 2u);
    }

} // namespace
} // namespace generator::util
