#include "transmit/ClockMath.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

TEST(ClockMath, SamplesPerTick) {
  struct Case {
    int64_t ticksPerFrame;
    uint32_t rate;
    int64_t ticksPerSecond;
    int fps;
    uint32_t samples;
  };
  // Expected values by python3: tpf * rate // tps.
  const Case kCases[] = {
      {8'475'667'200, 48000, 254'016'000'000, 30, 1601},   // 29.97 fps: 1601.6
      {8'475'667'200, 44100, 254'016'000'000, 30, 1471},   // 1471.47
      {8'467'200'000, 48000, 254'016'000'000, 30, 1600},   // 30 fps exactly
      {10'594'584'000, 48000, 254'016'000'000, 24, 2002},  // 23.976 fps: 2002.0
      {4'233'600'000, 48000, 254'016'000'000, 60, 800},
      // Without the host's frame duration or time base: the rate over the frame rate.
      {0, 48000, 254'016'000'000, 30, 1600},
      {8'475'667'200, 48000, 0, 25, 1920},
      {0, 48000, 0, 0, 48000},
      {0, 48000, 0, -5, 48000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ticksPerFrame);
    EXPECT_EQ(SamplesPerTick(c.ticksPerFrame, c.rate, c.ticksPerSecond, c.fps), c.samples);
  }
}

TEST(ClockMath, PeriodAndHostTicks) {
  EXPECT_EQ(ClockPeriodNs(30), 33'333'333);
  EXPECT_EQ(ClockPeriodNs(24), 41'666'666);
  EXPECT_EQ(ClockPeriodNs(0), 1'000'000'000);  // clamped to 1 fps
  EXPECT_EQ(ClockPeriodNs(1000), 4'166'666);   // clamped to 240 fps
  EXPECT_EQ(ClockFps(-3), 1);
  EXPECT_EQ(ClockFps(241), 240);
  EXPECT_EQ(ClockTicksPerSecond(0), 254'016'000'000);
  EXPECT_EQ(ClockTicksPerSecond(90'000), 90'000);

  // python3: 254016000000 * 33333333 // 10**9
  EXPECT_EQ(HostTicksElapsed(254'016'000'000, 33'333'333), 8'467'199'915);
  // One tick at 1 fps, and a ten-second stall: the plain product would overflow 64 bits.
  EXPECT_EQ(HostTicksElapsed(254'016'000'000, 1'000'000'000), 254'016'000'000);
  EXPECT_EQ(HostTicksElapsed(254'016'000'000, 10'000'000'001), 2'540'160'000'254);
  EXPECT_EQ(HostTicksElapsed(90'000, 33'333'333), 2999);
  EXPECT_EQ(HostTicksElapsed(254'016'000'000, 0), 0);
  EXPECT_EQ(HostTicksElapsed(254'016'000'000, -5), 0);
}

TEST(ClockMath, NextTickCatchesUpAShortStallAndSkipsALongOne) {
  constexpr int64_t kStart = 1'000'000;
  constexpr int64_t kPeriod = 100;
  struct Case {
    int64_t tick;    // the tick that ran
    int64_t wokeAt;  // after kStart
    int64_t next;    // the tick due next: at kStart + next x kPeriod
  };
  const Case kCases[] = {
      {1, 100, 2},  // on time
      {1, 150, 2},  // half a period late: the next tick keeps its time
      {1, 199, 2},  // all but one period late
      {1, 200, 2},  // a period late: tick 2 is due already and follows at once
      {2, 200, 3},  // ... after which the clock is on time again
      {1, 350, 2},  // two and a half periods late: ticks 2 and 3 follow at once
      {3, 350, 4},  //
      {1, 400, 5},  // three periods late: a long stall; ticks 2 to 4 are dropped
      {1, 750, 8},  // six and a half: one tick reports it all, then on the grid again
      {1, 0, 2},    // woken at the start
      {1, -50, 2},  // a clock read before the start cannot move the grid back
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.wokeAt);
    EXPECT_EQ(NextClockTick(kStart, kPeriod, c.tick, kStart + c.wokeAt), c.next);
  }
  EXPECT_EQ(NextClockTick(kStart, 0, 4, kStart + 500), 5);
}

}  // namespace
}  // namespace Glasswing
