#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace quillframe::service {
namespace {

// Past this many keys, buckets that have refilled completely are dropped (they hold no
// more than a new bucket would), at most once a second so a flood of keys costs no more
// than one scan a second.
constexpr std::size_t pruneThreshold = 10000;
constexpr std::chrono::seconds prunePause{1};

} // namespace

RateLimiter::RateLimiter(RateLimit rate, Clock now) : limit(rate), clock(std::move(now)) {}

void RateLimiter::Refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const
{
    const std::chrono::duration<double> elapsed = now - bucket.updated;
    const double perSecond = limit.count / std::chrono::duration<double>(limit.window).count();
    bucket.tokens = std::min<double>(limit.count, bucket.tokens + elapsed.count() * perSecond);
    bucket.updated = now;
}

void RateLimiter::ForgetFullBuckets(std::chrono::steady_clock::time_point now)
{
    for (auto it = buckets.begin(); it != buckets.end();) {
        Refill(it->second, now);
        it = it->second.tokens >= limit.count ? buckets.erase(it) : std::next(it);
    }
}

std::optional<std::chrono::seconds> RateLimiter::TryTake(const std::string& key)
{
    if (limit.count == 0) return std::nullopt;
    const auto now = clock();
    std::lock_guard<std::mutex> lock(bucketsMutex);
    if (buckets.size() >= pruneThreshold && now >= nextPruneAt) {
        ForgetFullBuckets(now);
        nextPruneAt = now + prunePause;
    }
    auto [it, isNew] = buckets.try_emplace(key, Bucket{static_cast<double>(limit.count), now});
    Bucket& bucket = it->second;
    if (!isNew) Refill(bucket, now);
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return std::nullopt;
    }
    const double perSecond = limit.count / std::chrono::duration<double>(limit.window).count();
    const auto wait = static_cast<std::chrono::seconds::rep>(std::ceil((1.0 - bucket.tokens) / perSecond));
    return std::chrono::seconds(std::max<std::chrono::seconds::rep>(1, wait));
}

} // namespace quillframe::service
