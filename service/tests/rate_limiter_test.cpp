/*
 * Checks a per-key token bucket. Each key starts with count tokens, one token returns every window
 * divided by count, and a bucket never refills past count. TryTake returns nothing when it took a
 * token and the time to wait when none was left. Time comes from an injected Clock, so the tests
 * move now by hand instead of sleeping.
 */
#include "RateLimiter.h"

#include <gtest/gtest.h>

namespace quillframe::service {
namespace {

using namespace std::chrono_literals;

class RateLimiterTest : public testing::Test {
protected:
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1000h;
    RateLimiter::Clock clock = [this] { return now; };
};

TEST_F(RateLimiterTest, AllowsTheBurstThenTellsHowLongToWait)
{
    RateLimiter limiter({3, 3600s}, clock);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.TryTake("198.51.100.7")) << i;
    const auto wait = limiter.TryTake("198.51.100.7");
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, 1200s); // one token comes back every window / count
}

TEST_F(RateLimiterTest, RefillsEvenlyOverTheWindow)
{
    RateLimiter limiter({2, 60s}, clock);
    EXPECT_FALSE(limiter.TryTake("k"));
    EXPECT_FALSE(limiter.TryTake("k"));
    EXPECT_TRUE(limiter.TryTake("k"));
    now += 29s;
    // Two tokens per 60 s means one back every 30 s, so after 29 s there is still none.
    EXPECT_TRUE(limiter.TryTake("k"));
    now += 1s;
    EXPECT_FALSE(limiter.TryTake("k"));
    EXPECT_TRUE(limiter.TryTake("k"));
    now += 10h; // refilling never exceeds the burst
    // Ten idle hours still leave only the two-token burst.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(limiter.TryTake("k"));
    EXPECT_TRUE(limiter.TryTake("k"));
}

TEST_F(RateLimiterTest, KeysHaveTheirOwnBuckets)
{
    RateLimiter limiter({1, 60s}, clock);
    EXPECT_FALSE(limiter.TryTake("a"));
    EXPECT_TRUE(limiter.TryTake("a"));
    EXPECT_FALSE(limiter.TryTake("b"));
}

TEST_F(RateLimiterTest, CountZeroMeansNoLimit)
{
    RateLimiter limiter({0, 60s}, clock);
    // A count of 0 disables the limit instead of refusing everything.
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(limiter.TryTake("k"));
}

TEST_F(RateLimiterTest, ForgettingIdleBucketsKeepsLimitsOfBusyOnes)
{
    RateLimiter limiter({1, 60s}, clock);
    EXPECT_FALSE(limiter.TryTake("busy"));
    now += 61s;
    // Enough distinct keys to make the limiter prune idle buckets. busy is already full again
    // after 61 s, so dropping it and starting a new full bucket answers the same as keeping it.
    for (int i = 0; i < 10001; ++i) limiter.TryTake("idle" + std::to_string(i));
    EXPECT_FALSE(limiter.TryTake("busy")); // refilled
    EXPECT_TRUE(limiter.TryTake("busy"));  // and still limited after the prune
}

} // namespace
} // namespace quillframe::service
