/*
 * Checks the time arithmetic against tables of worked values, chosen around signed halves, zero
 * scales and the 32-bit limits. A failing row prints its inputs and the loop goes on to the next.
 */
#include "ae/AeTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace Glasswing {
namespace Ae {
namespace {

TEST(AeTime, ConversionRoundsHalvesAwayFromZero) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr uint32_t kBig = std::numeric_limits<uint32_t>::max();
  struct Case {
    A_Time t;
    uint32_t scale;
    int64_t expected;
  };
  // A row is the time, the target scale and the expected value: 1000/30000 is a thirtieth of a
  // second, hence 20 units of 1/600.
  const Case cases[] = {
      {{1, 2}, 1, 1},    // 0.5 -> 1
      {{-1, 2}, 1, -1},  // -0.5 -> -1
      {{3, 2}, 1, 2},    // 1.5 -> 2
      {{-3, 2}, 1, -2},  // -1.5 -> -2
      {{1, 3}, 1, 0},    // 0.333 -> 0
      {{2, 3}, 1, 1},    // 0.667 -> 1
      {{-2, 3}, 1, -1},
      {{1001, 30000}, 24000, 801},  // 800.8
      {{1000, 30000}, 600, 20},
      {{7, 0}, 600, 0},  // no scale on either side: 0
      {{7, 600}, 0, 0},
      {{0, 600}, 30000, 0},
      // The extremes of both sides stay exact in 64 bits.
      {{kMax, 1}, kBig, static_cast<int64_t>(kMax) * kBig},
      {{kMin, 1}, kBig, static_cast<int64_t>(kMin) * kBig},
      {{kMax, kBig}, kBig, kMax},
      {{kMin, kBig}, 1, -1},  // -2^31 / (2^32 - 1) = -0.50000000012
      {{kMax, kBig}, 1, 0},   // (2^31 - 1) / (2^32 - 1) = 0.49999999988
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InScale(c.t, c.scale), c.expected)
        << c.t.value << "/" << c.t.scale << " in " << c.scale;
  }
}

TEST(AeTime, TicksPerFrameAndKeepingValuesInRange) {
  struct Case {
    uint32_t scale;
    double fps;
    int64_t ticks;
  };
  // 30000 / 29.97 is about 1001.001; adding 0.5 and cutting the fraction gives 1001. At 100 and 30
  // fps, 3.33 + 0.5 is cut to 3.
  const Case cases[] = {
      {30000, 30.0, 1000}, {30000, 29.97, 1001}, {600, 24.0, 25},
      {100, 30.0, 3},      {100, 40.0, 3},  // 2.5 + 0.5 = 3
      {600, 0.0, 0},       {600, -24.0, 0},      {0, 30.0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TicksPerFrame(c.scale, c.fps), c.ticks) << c.scale << " " << c.fps;

  EXPECT_EQ(MakeTime(5, 600).value, 5);
  EXPECT_EQ(MakeTime(5, 600).scale, 600u);
  // The low 32 bits of 2^40 are 0, so a plain cast would give 0; expecting the limits proves that
  // the value is clamped.
  EXPECT_EQ(MakeTime(int64_t{1} << 40, 1).value, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(MakeTime(-(int64_t{1} << 40), 1).value, std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace Ae
}  // namespace Glasswing
