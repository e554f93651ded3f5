#include "transmit/PtsSmoother.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Glasswing {
namespace {

constexpr int32_t kStopped = 0;
constexpr int32_t kPlaying = 1;
constexpr int32_t kScrubbing = 2;
// With one tick per microsecond a frame's host time is its media time in microseconds.
constexpr int64_t kMicroTicks = 1'000'000;
constexpr uint64_t kBase = 50'000'000;  // arrival of the first frame, us since the epoch
constexpr int64_t kFrame = 33'333;

TEST(PtsSmoother, JitteredArrivalsKeepTheMediaSpacing) {
  PtsSmoother smoother;
  // The host delivers 30 fps with up to 4 ms of jitter and one 20 ms hiccup.
  const int64_t jitter[] = {0, 1200, 300, 4000, 2500, 20000, 800, 0, 3100, 150, 2900, 600};
  std::vector<uint64_t> pts;
  std::vector<int64_t> arrivals;
  for (int k = 0; k < 12; ++k) {
    const int64_t media = 10'000'000 + k * kFrame;
    arrivals.push_back(static_cast<int64_t>(kBase) + k * kFrame + jitter[k]);
    pts.push_back(
        smoother.Next(static_cast<uint64_t>(arrivals.back()), kPlaying, media, kMicroTicks));
  }
  for (int k = 1; k < 12; ++k) {
    SCOPED_TRACE(k);
    // The offset follows the earliest delivery; it may creep up by 0.05 % of the elapsed time
    // (some 17 us a frame), so the pts stays within a fraction of a millisecond of the media time
    // while the deliveries wander by up to 20 ms.
    const int64_t expected = static_cast<int64_t>(pts[0]) + k * kFrame;
    EXPECT_GE(static_cast<int64_t>(pts[k]), expected);
    EXPECT_LE(static_cast<int64_t>(pts[k]), expected + (arrivals[k] - arrivals[0]) / 2000);
  }
  // The frame after the hiccup is on time again.
  EXPECT_EQ(pts[7], pts[0] + 7 * kFrame);
}

TEST(PtsSmoother, DefaultTimeBaseFrames) {
  PtsSmoother smoother;
  constexpr int64_t kTps = 254'016'000'000;
  constexpr int64_t kTicksPerFrame = 4'233'600'000;  // 60 fps
  const uint64_t first = smoother.Next(kBase, kPlaying, 0, kTps);
  EXPECT_EQ(first, kBase);
  // Delivered 7 ms late: the pts is the media time, plus the 0.05 % creep of the 23.666 ms since
  // the first frame.
  const uint64_t second = smoother.Next(kBase + 16'666 + 7'000, kPlaying, kTicksPerFrame, kTps);
  EXPECT_EQ(second, kBase + 16'666 + 23'666 / 2000);
}

TEST(PtsSmoother, SeekBackReanchorsAtOnce) {
  PtsSmoother smoother;
  uint64_t last = 0;
  for (int k = 0; k < 5; ++k) {
    last = smoother.Next(kBase + k * kFrame, kPlaying, 20'000'000 + k * kFrame, kMicroTicks);
  }
  // Media time jumps back 5 s: the raw offset rises by 5 s, far above 100 ms.
  const uint64_t arrival = kBase + 5 * kFrame;
  const uint64_t seek = smoother.Next(arrival, kPlaying, 15'000'000, kMicroTicks);
  EXPECT_EQ(seek, arrival);
  EXPECT_GT(seek, last);
  EXPECT_EQ(smoother.Offset(), static_cast<int64_t>(arrival) - 15'000'000);
  // The next frames follow the new media time from the new anchor.
  EXPECT_EQ(smoother.Next(arrival + kFrame + 900, kPlaying, 15'000'000 + kFrame, kMicroTicks),
            arrival + kFrame + (kFrame + 900) / 2000);
}

TEST(PtsSmoother, JumpForwardLowersTheOffsetWithoutReanchoring) {
  PtsSmoother smoother;
  for (int k = 0; k < 5; ++k) {
    smoother.Next(kBase + k * kFrame, kPlaying, 20'000'000 + k * kFrame, kMicroTicks);
  }
  const int64_t before = smoother.Offset();
  const uint64_t arrival = kBase + 5 * kFrame;
  const uint64_t jump = smoother.Next(arrival, kPlaying, 25'000'000, kMicroTicks);
  EXPECT_EQ(jump, arrival);
  EXPECT_EQ(smoother.Offset(), static_cast<int64_t>(arrival) - 25'000'000);
  EXPECT_LT(smoother.Offset(), before);
}

TEST(PtsSmoother, SmallStepBackKeepsTheOffset) {
  PtsSmoother smoother;
  uint64_t last = 0;
  for (int k = 0; k < 3; ++k) {
    last = smoother.Next(kBase + k * kFrame, kPlaying, 20'000'000 + k * kFrame, kMicroTicks);
  }
  // 50 ms back in media time: under the 100 ms re-anchor threshold. The offset may creep by
  // kFrame / 2000 = 16 us only, so the candidate lies 17 ms behind the previous pts and the
  // result falls back to the arrival time.
  const uint64_t arrival = kBase + 3 * kFrame;
  const int64_t offsetBefore = smoother.Offset();
  const uint64_t pts =
      smoother.Next(arrival, kPlaying, 20'000'000 + 2 * kFrame + kFrame - 50'000, kMicroTicks);
  EXPECT_EQ(smoother.Offset(), offsetBefore + kFrame / 2000);
  EXPECT_EQ(pts, std::max(arrival, last + 1));
}

TEST(PtsSmoother, OffsetRisesToTheWindowMinimumOnceTheEarlyFrameAges) {
  PtsSmoother smoother;
  // The anchor frame arrives early; every later one 10 ms later relative to its media time.
  smoother.Next(kBase, kPlaying, 0, kMicroTicks);
  const int64_t anchor = static_cast<int64_t>(kBase);
  int k = 1;
  for (; k * kFrame + 10'000 <= 2'000'000; ++k) {
    smoother.Next(kBase + k * kFrame + 10'000, kPlaying, k * kFrame, kMicroTicks);
    // Within the window the early frame holds the offset down: 0.05 % creep only.
    ASSERT_LE(smoother.Offset(), anchor + (k * kFrame + 10'000) / 2000) << k;
  }
  // The anchor sample has left the window; the offset rises by 5 % of the elapsed time per frame
  // (1666 us) until it reaches the new minimum, and never past it.
  for (int i = 0; i < 10; ++i, ++k) {
    smoother.Next(kBase + k * kFrame + 10'000, kPlaying, k * kFrame, kMicroTicks);
    ASSERT_LE(smoother.Offset(), anchor + 10'000);
  }
  EXPECT_EQ(smoother.Offset(), anchor + 10'000);
}

TEST(PtsSmoother, OutsidePlaybackThePtsIsTheArrival) {
  struct Case {
    const char* name;
    int32_t mode;
    int64_t time;
    int64_t ticksPerSecond;
  };
  const Case cases[] = {
      {"stopped", kStopped, 1'000'000, kMicroTicks},
      {"scrubbing", kScrubbing, 1'000'000, kMicroTicks},
      {"immediate frame", kPlaying, -1, kMicroTicks},
      {"no time base", kPlaying, 1'000'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtsSmoother smoother;
    smoother.Next(kBase, kPlaying, 0, kMicroTicks);
    ASSERT_TRUE(smoother.Anchored());
    EXPECT_EQ(smoother.Next(kBase + 40'000, c.mode, c.time, c.ticksPerSecond), kBase + 40'000);
    EXPECT_FALSE(smoother.Anchored());
  }
}

TEST(PtsSmoother, EqualCandidatesStayStrictlyIncreasing) {
  // Same arrival, same media time: the second gets the previous pts + 1.
  PtsSmoother playing;
  const uint64_t first = playing.Next(kBase, kPlaying, 3'000'000, kMicroTicks);
  EXPECT_EQ(playing.Next(kBase, kPlaying, 3'000'000, kMicroTicks), first + 1);

  // Stopped frames arriving with one timestamp: +1 each.
  PtsSmoother stopped;
  EXPECT_EQ(stopped.Next(kBase, kStopped, 0, kMicroTicks), kBase);
  EXPECT_EQ(stopped.Next(kBase, kStopped, 0, kMicroTicks), kBase + 1);
  EXPECT_EQ(stopped.Next(kBase, kStopped, 0, kMicroTicks), kBase + 2);
  // A later arrival wins over previous + 1.
  EXPECT_EQ(stopped.Next(kBase + 500, kStopped, 0, kMicroTicks), kBase + 500);
}

TEST(PtsSmoother, PlayingAfterStopReanchors) {
  PtsSmoother smoother;
  smoother.Next(kBase, kPlaying, 0, kMicroTicks);
  smoother.Next(kBase + 100'000, kStopped, 0, kMicroTicks);
  // Playback resumes at media 7 s: anchored on the new frame.
  EXPECT_EQ(smoother.Next(kBase + 200'000, kPlaying, 7'000'000, kMicroTicks), kBase + 200'000);
  EXPECT_TRUE(smoother.Anchored());
}

}  // namespace
}  // namespace Glasswing
