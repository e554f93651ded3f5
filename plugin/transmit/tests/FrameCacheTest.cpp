/*
 * Exercises a cache that keeps one copy of a pushed picture for later re-encoding, and the two
 * timing predicates that decide when an idle stream may be refreshed or resent. Offer either
 * copies a frame or says why not, and CopyOut hands the held copy back along with whether it is
 * still the newest picture offered. Times are passed in as nanoseconds, so the rate limits are
 * tested without sleeping. One test runs Offer and CopyOut on two threads to show that a reader
 * gets whole frames.
 */
#include "transmit/FrameCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transmit/IdleRefresh.h"

namespace Glasswing {
namespace {

using Result = FrameCache::Result;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kT0 = 100'000 * kMs;
constexpr int64_t kInterval = 250 * kMs;

// Two patterns with different seeds differ at every byte index, so comparing whole buffers tells
// which frame was copied.
std::vector<uint8_t> Pattern(int rowBytes, int height, uint8_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return bytes;
}

TEST(FrameCache, CopiesAreRateLimitedUnlessForced) {
  FrameCache cache;
  const auto a = Pattern(64 * 4, 32, 1);
  const auto b = Pattern(64 * 4, 32, 2);
  EXPECT_EQ(cache.Offer(a.data(), 64, 32, 256, nullptr, false, kInterval, kT0), Result::Copied);
  EXPECT_TRUE(cache.HasLatest());

  // 249 ms is 1 ms short of the interval. The skipped picture is newer than the held one, so the
  // copy stays readable but stops being the latest.
  EXPECT_EQ(cache.Offer(b.data(), 64, 32, 256, nullptr, false, kInterval, kT0 + 249 * kMs),
            Result::Skipped);
  EXPECT_FALSE(cache.HasLatest());
  FrameCache::Frame out;
  // Starts as true so that the check below proves CopyOut writes the flag even when it returns
  // false.
  bool latest = true;
  EXPECT_FALSE(cache.CopyOut(true, out, latest));
  EXPECT_FALSE(latest);
  ASSERT_TRUE(cache.CopyOut(false, out, latest));
  EXPECT_EQ(out.pixels, a);  // the older frame

  EXPECT_EQ(cache.Offer(b.data(), 64, 32, 256, nullptr, true, kInterval, kT0 + 260 * kMs),
            Result::Copied);
  ASSERT_TRUE(cache.CopyOut(true, out, latest));
  EXPECT_EQ(out.pixels, b);
  EXPECT_TRUE(latest);
  // The forced copy restarted the interval.
  EXPECT_EQ(cache.Offer(a.data(), 64, 32, 256, nullptr, false, kInterval, kT0 + 500 * kMs),
            Result::Skipped);
  // Counted from the forced copy at 260 ms, 500 is only 240 ms later, while 510 is exactly 250 ms,
  // which is enough.
  EXPECT_EQ(cache.Offer(a.data(), 64, 32, 256, nullptr, false, kInterval, kT0 + 510 * kMs),
            Result::Copied);
  EXPECT_EQ(cache.LastCopyNs(), kT0 + 510 * kMs);
}

TEST(FrameCache, KeepsRowPaddingAndTimecode) {
  FrameCache cache;
  const int width = 30;
  const int rowBytes = 128;  // 8 bytes of padding per row
  // The pattern fills the padding too, so the comparison of pixels below also proves that rows are
  // kept with their padding, not packed.
  const auto pixels = Pattern(rowBytes, 20, 9);
  Timecode tc;
  tc.hours = 1;
  tc.minutes = 2;
  tc.seconds = 3;
  tc.frames = 4;
  tc.dropFrame = true;
  ASSERT_EQ(cache.Offer(pixels.data(), width, 20, rowBytes, &tc, false, kInterval, kT0),
            Result::Copied);
  FrameCache::Frame out;
  bool latest = false;
  ASSERT_TRUE(cache.CopyOut(false, out, latest));
  EXPECT_EQ(out.width, width);
  EXPECT_EQ(out.height, 20);
  EXPECT_EQ(out.rowBytes, rowBytes);
  EXPECT_EQ(out.pixels, pixels);
  EXPECT_TRUE(out.hasTimecode);
  EXPECT_EQ(out.timecode.hours, 1);
  EXPECT_EQ(out.timecode.frames, 4);
  EXPECT_TRUE(out.timecode.dropFrame);

  // Forced, because no time has passed since the first copy. A frame without a timecode must clear
  // the one stored with the previous frame.
  ASSERT_EQ(cache.Offer(pixels.data(), width, 20, rowBytes, nullptr, true, kInterval, kT0),
            Result::Copied);
  ASSERT_TRUE(cache.CopyOut(false, out, latest));
  EXPECT_FALSE(out.hasTimecode);
}

// A refused offer is treated as no picture at all: the held copy stays the latest and its copy
// time stands. This differs from Skipped and TooLarge, which both mean that a newer picture
// exists.
TEST(FrameCache, RefusedFramesChangeNothing) {
  FrameCache cache;
  const auto kept = Pattern(64 * 4, 32, 3);
  ASSERT_EQ(cache.Offer(kept.data(), 64, 32, 256, nullptr, false, kInterval, kT0), Result::Copied);
  const auto other = Pattern(64 * 4, 32, 4);
  struct Case {
    const char* name;
    const uint8_t* pixels;
    int width;
    int height;
    int rowBytes;
  };
  const Case cases[] = {
      {"no pixels", nullptr, 64, 32, 256},
      {"zero width", other.data(), 0, 32, 256},
      {"negative height", other.data(), 64, -1, 256},
      {"zero row bytes", other.data(), 64, 32, 0},
      {"rows shorter than 4 x width", other.data(), 64, 32, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forced, so the rate limit cannot be what turns the frame away 1 ms after the first copy.
    EXPECT_EQ(
        cache.Offer(c.pixels, c.width, c.height, c.rowBytes, nullptr, true, kInterval, kT0 + kMs),
        Result::Refused);
    EXPECT_TRUE(cache.HasLatest());
    EXPECT_EQ(cache.LastCopyNs(), kT0);
  }
}

TEST(FrameCache, An8KFrameIsNotCached) {
  FrameCache cache;
  const auto small = Pattern(64 * 4, 32, 5);
  ASSERT_EQ(cache.Offer(small.data(), 64, 32, 256, nullptr, false, kInterval, kT0), Result::Copied);
  // 7680 x 4320 x 4 = 132,710,400 bytes, four times the limit. The limit is checked before any
  // byte is read, so one row of real memory is enough.
  std::vector<uint8_t> row(7680 * 4);
  EXPECT_EQ(cache.Offer(row.data(), 7680, 4320, 7680 * 4, nullptr, true, kInterval, kT0 + kMs),
            Result::TooLarge);
  // The large picture was valid and newer, so the small copy no longer counts as the latest,
  // though it can still be read by a caller that accepts an older frame.
  EXPECT_FALSE(cache.HasLatest());
  FrameCache::Frame out;
  bool latest = true;
  ASSERT_TRUE(cache.CopyOut(false, out, latest));
  EXPECT_EQ(out.width, 64);  // the previous copy stays
  EXPECT_FALSE(latest);
}

// The size is rowBytes x height. The buffer has one spare row of 16,384 bytes, so the 2049-row
// offer describes real memory and fails on the limit alone. In the last offer 131072 bytes per row
// is more than 4 x 8192, so the frame passes the row-length check and reaches the limit.
TEST(FrameCache, LimitIsThirtyTwoMebibytesInclusive) {
  FrameCache cache;
  // 4096 x 2048 x 4 = 33,554,432: exactly the limit.
  std::vector<uint8_t> big(33'554'432 + 4096 * 4);
  EXPECT_EQ(cache.Offer(big.data(), 4096, 2048, 4096 * 4, nullptr, true, kInterval, kT0),
            Result::Copied);
  EXPECT_EQ(cache.Offer(big.data(), 4096, 2049, 4096 * 4, nullptr, true, kInterval, kT0),
            Result::TooLarge);
  // 32767 x 131072 wraps to a negative number in 32 bits; in 64 it is far above the limit.
  EXPECT_EQ(cache.Offer(big.data(), 8192, 32767, 131072, nullptr, true, kInterval, kT0),
            Result::TooLarge);
}

// Half of the first frame's 2,097,152 bytes is 1,048,576. The medium frame needs 1,228,800, so the
// buffer is kept; the tiny one needs 4,096, so it is replaced.
TEST(FrameCache, BufferIsReusedAndShrunkWhenFarTooLarge) {
  FrameCache cache;
  const auto large = Pattern(1024 * 4, 512, 6);  // 2 MiB
  const auto medium = Pattern(1024 * 4, 300, 7);
  const auto tiny = Pattern(64 * 4, 16, 8);
  ASSERT_EQ(cache.Offer(large.data(), 1024, 512, 4096, nullptr, true, kInterval, kT0),
            Result::Copied);
  const size_t capacity = cache.CapacityBytes();
  EXPECT_GE(capacity, large.size());
  // More than half the size: the buffer is kept.
  ASSERT_EQ(cache.Offer(medium.data(), 1024, 300, 4096, nullptr, true, kInterval, kT0),
            Result::Copied);
  EXPECT_EQ(cache.CapacityBytes(), capacity);
  // Less than half: reallocated to the exact size.
  ASSERT_EQ(cache.Offer(tiny.data(), 64, 16, 256, nullptr, true, kInterval, kT0), Result::Copied);
  EXPECT_EQ(cache.CapacityBytes(), tiny.size());
  FrameCache::Frame out;
  bool latest = false;
  ASSERT_TRUE(cache.CopyOut(true, out, latest));
  EXPECT_EQ(out.pixels, tiny);
}

TEST(FrameCache, ReleaseForgetsTheFrame) {
  FrameCache cache;
  const auto pixels = Pattern(64 * 4, 32, 9);
  ASSERT_EQ(cache.Offer(pixels.data(), 64, 32, 256, nullptr, false, kInterval, kT0),
            Result::Copied);
  cache.Release();
  EXPECT_FALSE(cache.HasLatest());
  FrameCache::Frame out;
  bool latest = true;
  EXPECT_FALSE(cache.CopyOut(false, out, latest));
  EXPECT_EQ(cache.CapacityBytes(), 0u);
  // Marking an empty cache must be harmless and must not bring a frame back.
  cache.MarkNotLatest();
  EXPECT_FALSE(cache.HasLatest());
}

TEST(FrameCache, PushAndReencodeThreadsMeet) {
  // The push thread copies while the control reader copies out: every copy read is one whole
  // frame (all bytes of one pattern), never a mix.
  FrameCache cache;
  const auto a = std::vector<uint8_t>(256 * 64, 0xAA);
  const auto b = std::vector<uint8_t>(256 * 64, 0x55);
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    for (int i = 0; i < 2000; ++i) {
      const auto& frame = (i % 2) ? a : b;
      // Forced, since the pushes are 1 ns apart and the interval would otherwise skip nearly all
      // of them.
      cache.Offer(frame.data(), 64, 64, 256, nullptr, true, kInterval, kT0 + i);
    }
    stop.store(true);
  });
  FrameCache::Frame out;
  while (!stop.load()) {
    bool latest = false;
    // Returns false until the first push lands, so an empty cache is not a failure here.
    if (cache.CopyOut(false, out, latest)) {
      ASSERT_TRUE(out.pixels == a || out.pixels == b);
    }
  }
  // Joining first guarantees that the last push is in the cache before the final read.
  pusher.join();
  bool latest = false;
  ASSERT_TRUE(cache.CopyOut(true, out, latest));
  EXPECT_EQ(out.pixels, a);  // the last push (i = 1999) was frame a
}

// Times are in milliseconds and are scaled to nanoseconds before the calls; a 0 stays 0, so it
// still means never.
struct IdleCase {
  const char* name;
  int64_t nowMs;
  int64_t lastPushMs;     // 0 = never
  int64_t lastRefreshMs;  // 0 = never
  bool refreshAllowed;
  bool resendAllowed;
};

// A resend needs 300 ms without a push, or no push at all. A refresh needs a push at least 300 ms
// old and also 1 s since the last refresh: with one at base + 400, base + 1399 is 999 ms later and
// is denied, while base + 1400 is allowed. Both bounds are inclusive.
TEST(IdleRefresh, TimingTable) {
  const int64_t base = 100'000;  // ms
  const IdleCase cases[] = {
      {"never pushed", base, 0, 0, false, true},
      {"400 ms after the last push", base + 400, base, 0, true, true},
      {"100 ms after the last push", base + 100, base, 0, false, false},
      {"exactly 300 ms", base + 300, base, 0, true, true},
      {"just under 300 ms", base + 299, base, 0, false, false},
      {"second request 500 ms after a refresh", base + 900, base, base + 400, false, true},
      {"a refresh 1 s ago", base + 1400, base, base + 400, true, true},
      {"a refresh just under 1 s ago", base + 1399, base, base + 400, false, true},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t lastPush = c.lastPushMs * kMs;
    const int64_t lastRefresh = c.lastRefreshMs * kMs;
    EXPECT_EQ(IdleRefreshAllowed(c.nowMs * kMs, lastPush, lastRefresh), c.refreshAllowed);
    EXPECT_EQ(IdleForResend(c.nowMs * kMs, lastPush), c.resendAllowed);
  }
}

}  // namespace
}  // namespace Glasswing
