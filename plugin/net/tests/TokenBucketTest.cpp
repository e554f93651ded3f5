#include "net/TokenBucket.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

const TokenBucket::Clock::time_point kT0 = TokenBucket::Clock::time_point{} + seconds(1000);

TEST(TokenBucket, AtFifteenMegabitsAnEmptyBucketMakesADatagramWait) {
  // 15,000,000 bit/s = 1,875,000 bytes/s; 1466 bytes take 781.87 us.
  TokenBucket bucket;
  bucket.Reset(kT0);
  const auto first = bucket.Take(1466, 15'000'000, kT0);
  EXPECT_FALSE(first.granted);
  EXPECT_FALSE(first.noRate);
  EXPECT_EQ(first.waitMicros, 781u);
  // After the wait the tokens are there.
  EXPECT_FALSE(bucket.Take(1466, 15'000'000, kT0 + microseconds(781)).granted);
  EXPECT_TRUE(bucket.Take(1466, 15'000'000, kT0 + microseconds(782)).granted);
}

TEST(TokenBucket, IdleSecondFillsTwentyMillisecondsOfRate) {
  TokenBucket bucket;
  bucket.Reset(kT0);
  const auto later = kT0 + seconds(1);
  // Cap at 15 Mbit/s: 37,500 bytes. They leave at once; the next byte waits (the 50 us floor).
  EXPECT_TRUE(bucket.Take(37'500, 15'000'000, later).granted);
  EXPECT_DOUBLE_EQ(bucket.Level(), 0.0);
  const auto next = bucket.Take(1, 15'000'000, later);
  EXPECT_FALSE(next.granted);
  EXPECT_EQ(next.waitMicros, TokenBucket::kMinWaitMicros);
  // Never more than the cap, however long the idle spell.
  bucket.Reset(kT0);
  const auto minuteLater = kT0 + seconds(60);
  EXPECT_TRUE(bucket.Take(30'000, 15'000'000, minuteLater).granted);
  EXPECT_FALSE(bucket.Take(7'501, 15'000'000, minuteLater).granted);
  EXPECT_TRUE(bucket.Take(7'500, 15'000'000, minuteLater).granted);
}

TEST(TokenBucket, DatagramLargerThanTheCapStillLeaves) {
  // 1 Mbit/s: 125,000 bytes/s, 20 ms = 2,500 bytes. A 3,000-byte datagram waits 24 ms, then goes.
  TokenBucket bucket;
  bucket.Reset(kT0);
  const auto wait = bucket.Take(3'000, 1'000'000, kT0);
  ASSERT_FALSE(wait.granted);
  EXPECT_EQ(wait.waitMicros, 24'000u);
  EXPECT_TRUE(bucket.Take(3'000, 1'000'000, kT0 + microseconds(wait.waitMicros)).granted);
}

TEST(TokenBucket, RateZeroAccruesNothingAndAsksForNoWait) {
  TokenBucket bucket;
  bucket.Reset(kT0);
  const auto result = bucket.Take(100, 0, kT0 + seconds(5));
  EXPECT_FALSE(result.granted);
  EXPECT_TRUE(result.noRate);
  // Tokens gathered earlier still serve; a new rate acts on the next call.
  EXPECT_TRUE(bucket.Take(100, 8'000, kT0 + seconds(6)).granted);  // 1000 B/s for 1 s, cap 100
}

TEST(TokenBucket, HugeWaitsStayRepresentable) {
  TokenBucket bucket;
  bucket.Reset(kT0);
  const auto result = bucket.Take(1466, 1, kT0);  // 11,728 s at 1 bit/s
  EXPECT_FALSE(result.granted);
  EXPECT_EQ(result.waitMicros, 11'728'000'000u);
}

}  // namespace
}  // namespace Glasswing
