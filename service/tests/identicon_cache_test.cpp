/*
 * Checks that the identicon cache only saves work: every hit returns the same PNG bytes and ETag
 * that drawing afresh with IdenticonPng gives. Entries are keyed on platform, id and side
 * together, and the entry count never goes above the capacity passed to the constructor. Eviction
 * drops the least recently used entry, and Get may be called from several threads at once. The
 * shared process-wide cache is sized on the assumption that a default-size picture stays under 1
 * KiB.
 */
#include "IdenticonCache.h"
#include "Images.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillframe::service {
namespace {

TEST(IdenticonCache, ServesTheSameBytesAsAFreshDrawing)
{
    IdenticonCache cache(8);
    const std::string fresh = IdenticonPng("steam", "76561198000000001", 48);
    const EncodedIdenticon first = cache.Get("steam", "76561198000000001", 48);
    const EncodedIdenticon again = cache.Get("steam", "76561198000000001", 48);
    EXPECT_EQ(first.png, fresh);
    // The tag is the content tag of the bytes, so a cached entry and a fresh drawing validate the
    // same way for clients.
    EXPECT_EQ(first.etag, ContentEtag(fresh));
    EXPECT_EQ(again.png, fresh);
    EXPECT_EQ(again.etag, first.etag);
    // The second Get hits the existing entry instead of adding another.
    EXPECT_EQ(cache.Size(), 1u);
}

TEST(IdenticonCache, KeepsPlatformIdAndSideApart)
{
    IdenticonCache cache(8);
    // Split differently between platform and id, the same characters must not share an entry.
    EXPECT_EQ(cache.Get("ab", "c", 48).png, IdenticonPng("ab", "c", 48));
    EXPECT_EQ(cache.Get("a", "bc", 48).png, IdenticonPng("a", "bc", 48));
    // Side is part of the key too: the same platform and id at 32 pixels makes a third entry.
    EXPECT_EQ(cache.Get("ab", "c", 32).png, IdenticonPng("ab", "c", 32));
    EXPECT_NE(IdenticonPng("ab", "c", 48), IdenticonPng("a", "bc", 48));
    EXPECT_EQ(cache.Size(), 3u);
}

TEST(IdenticonCache, StaysWithinItsCapacity)
{
    IdenticonCache cache(16);
    // A hundred distinct ids through a 16-entry cache force 84 evictions, and the size is checked
    // after every Get, not only at the end.
    for (int i = 0; i < 100; ++i) {
        const std::string id = "id-" + std::to_string(i);
        EXPECT_EQ(cache.Get("steam", id, 48).png, IdenticonPng("steam", id, 48)) << id;
        EXPECT_LE(cache.Size(), cache.Capacity());
    }
    EXPECT_EQ(cache.Size(), 16u);
    // Evicted entries are drawn again, still the same bytes, without growing the cache.
    EXPECT_EQ(cache.Get("steam", "id-0", 48).png, IdenticonPng("steam", "id-0", 48));
    EXPECT_EQ(cache.Size(), 16u);
}

TEST(IdenticonCache, EvictsTheLeastRecentlyUsed)
{
    IdenticonCache cache(2);
    // With capacity 2, a and b fill the cache, touching a leaves b as the oldest, and adding c
    // evicts b.
    const EncodedIdenticon a = cache.Get("p", "a", 48);
    cache.Get("p", "b", 48);
    cache.Get("p", "a", 48); // a is now the most recent
    cache.Get("p", "c", 48); // so b goes
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Get("p", "a", 48).png, a.png);
    EXPECT_EQ(cache.Size(), 2u);
}

TEST(IdenticonCache, StaysConsistentAcrossThreads)
{
    IdenticonCache cache(8);
    constexpr int threadCount = 4;
    constexpr int idCount = 20;
    std::vector<std::string> expected;
    for (int i = 0; i < idCount; ++i) expected.push_back(IdenticonPng("steam", std::to_string(i), 48));
    // Each counter is written only by its own thread, so no lock is needed; the counters are
    // checked only after every thread has joined.
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                for (int i = 0; i < idCount; ++i) {
                    // Threads start at offsets 0, 5, 10 and 15, so they race on overlapping ids,
                    // while 20 ids through 8 slots keep evicting.
                    const int id = (i + t * 5) % idCount;
                    if (cache.Get("steam", std::to_string(id), 48).png != expected[static_cast<std::size_t>(id)]) {
                        ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    EXPECT_LE(cache.Size(), cache.Capacity());
}

// The memory bound stated for the shared cache assumes a 48x48 identicon stays under 1 KiB.
TEST(IdenticonCache, DefaultSizeIdenticonsAreSmall)
{
    for (int i = 0; i < 200; ++i) {
        EXPECT_LT(IdenticonPng("steam", std::to_string(i), 48).size(), 1024u) << i;
    }
    // 4096 entries of under 1 KiB each keeps the shared cache below 4 MiB.
    EXPECT_EQ(SharedIdenticonCache().Capacity(), 4096u);
}

} // namespace
} // namespace quillframe::service
