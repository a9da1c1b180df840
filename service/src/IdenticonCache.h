#pragma once
// Identicons are drawn and PNG-encoded on demand, which costs far more than serving the
// bytes; this keeps the most recently served ones. Any thread: the cache locks itself.

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillframe::service {

struct EncodedIdenticon {
    std::string png;
    std::string etag; // ContentEtag(png)
};

// Least recently used entries go first once capacity is reached. An identicon depends on
// nothing but (platform, id, side), so an entry never goes stale.
class IdenticonCache {
public:
    explicit IdenticonCache(std::size_t capacity);
    IdenticonCache(const IdenticonCache&) = delete;
    IdenticonCache& operator=(const IdenticonCache&) = delete;

    // The cached copy, or a freshly drawn one that is then kept. Drawing happens outside
    // the lock, so two threads missing on the same key may both draw; the bytes are equal.
    EncodedIdenticon Get(std::string_view platform, std::string_view accountId, int side);

    std::size_t Size() const;
    std::size_t Capacity() const { return capacity; }

private:
    struct Entry {
        std::string key;
        EncodedIdenticon identicon;
    };

    const std::size_t capacity;
    mutable std::mutex mutex;
    std::list<Entry> recency; // front: most recently used
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index; // views into recency's keys
};

// The one the picture routes share, 4096 entries. A 48x48 identicon (a two-colour 5x5
// grid) encodes to under 1 KiB, the ETag is 66 bytes and a key at most 32 + 128 bytes plus
// a few digits; with list, map and allocator overhead an entry stays under 1.6 KiB, so the
// whole cache stays under 7 MiB.
IdenticonCache& SharedIdenticonCache();

} // namespace quillframe::service
