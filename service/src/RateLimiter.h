#pragma once
// Token buckets keyed by client address or account id: a burst of `count` is allowed,
// refilled evenly over `window`.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillframe::service {

struct RateLimit {
    unsigned count = 0; // 0: no limit
    std::chrono::seconds window{3600};
};

class RateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RateLimiter(RateLimit rate, Clock now = std::chrono::steady_clock::now);

    // Any thread; takes bucketsMutex. Takes one token for key: nullopt when allowed,
    // otherwise how long until a token is back (for Retry-After).
    std::optional<std::chrono::seconds> TryTake(const std::string& key);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point updated;
    };
    void Refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const;
    void ForgetFullBuckets(std::chrono::steady_clock::time_point now);

    const RateLimit limit;
    const Clock clock;
    std::mutex bucketsMutex;
    std::unordered_map<std::string, Bucket> buckets; // guarded by bucketsMutex
    std::chrono::steady_clock::time_point nextPruneAt; // guarded by bucketsMutex
};

} // namespace quillframe::service
