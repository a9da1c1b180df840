#include "IdenticonCache.h"

#include "Images.h"

#include <fmt/format.h>

namespace quillframe::service {

namespace {

// Length-prefixed, so no platform and id pair can be mistaken for another.
std::string CacheKey(std::string_view platform, std::string_view accountId, int side)
{
    return fmt::format("{}:{}:{}{}", side, platform.size(), platform, accountId);
}

} // namespace

IdenticonCache::IdenticonCache(std::size_t capacityEntries) : capacity(capacityEntries < 1 ? 1 : capacityEntries)
{
}

EncodedIdenticon IdenticonCache::Get(std::string_view platform, std::string_view accountId, int side)
{
    std::string key = CacheKey(platform, accountId, side);
    {
        const std::lock_guard lock(mutex);
        if (const auto found = index.find(key); found != index.end()) {
            recency.splice(recency.begin(), recency, found->second);
            return found->second->identicon;
        }
    }

    EncodedIdenticon drawn;
    drawn.png = IdenticonPng(platform, accountId, side);
    drawn.etag = ContentEtag(drawn.png);

    const std::lock_guard lock(mutex);
    if (const auto found = index.find(key); found != index.end()) {
        // Another thread drew it meanwhile.
        recency.splice(recency.begin(), recency, found->second);
        return found->second->identicon;
    }
    while (recency.size() >= capacity) {
        index.erase(recency.back().key);
        recency.pop_back();
    }
    recency.push_front(Entry{std::move(key), drawn});
    // The list node never moves, so the view of its key stays valid until it is erased.
    index.emplace(recency.front().key, recency.begin());
    return drawn;
}

std::size_t IdenticonCache::Size() const
{
    const std::lock_guard lock(mutex);
    return recency.size();
}

IdenticonCache& SharedIdenticonCache()
{
    static IdenticonCache cache(4096);
    return cache;
}

} // namespace quillframe::service
