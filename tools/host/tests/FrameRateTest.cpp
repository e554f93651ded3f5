/*
 * Checks how frame-rate text becomes whole ticks per frame, and how ticks turn back into frames
 * per second, against fixed numbers and without playing anything.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/FrameRate.h"

namespace Glasswing {
namespace StandInHost {
namespace {

constexpr PrTime kTps = 254016000000LL;

TEST(FrameRate, ParsesTheRatesSequencesHave) {
  // Expected ticks: 254,016,000,000 x den / num (worked out apart from the code).
  struct Case {
    const char* text;
    PrTime ticks;
  };
  // Decimal spellings of the 1001 rates must land on the exact fraction: 29.97 gives 254016000000
  // x 1001 / 30000 = 8475667200, the same as 30000/1001.
  const Case cases[] = {
      {"30", 8467200000LL},      {"29.97", 8475667200LL},  {"30000/1001", 8475667200LL},
      {"23.976", 10594584000LL}, {"23.98", 10594584000LL}, {"24", 10584000000LL},
      {"25", 10160640000LL},     {"50", 5080320000LL},     {"59.94", 4237833600LL},
      {"60", 4233600000LL},      {"47.952", 5297292000LL}, {"119.88", 2118916800LL},
      {"240", 1058400000LL},     {"1", 254016000000LL},    {"12.5", 20321280000LL},
      {"7", 36288000000LL},
  };
  for (const Case& c : cases) {
    PrTime ticks = 0;
    EXPECT_TRUE(ParseFrameRate(c.text, kTps, ticks)) << c.text;
    EXPECT_EQ(ticks, c.ticks) << c.text;
  }
}

TEST(FrameRate, RefusesWhatIsNotARate) {
  for (const char* text : {"", "0", "-30", "241", "0.5", "abc", "30fps", "30/0", "0/1", "1/0",
                           "30000/", "/1001", "nan", "inf", "1/2"}) {
    // A refused text must leave the caller's value alone, so 77 has to survive. Well-formed rates
    // outside 1 to 240 are refused too.
    PrTime ticks = 77;
    EXPECT_FALSE(ParseFrameRate(text, kTps, ticks)) << text;
    EXPECT_EQ(ticks, 77) << text;
  }
  PrTime ticks = 0;
  EXPECT_FALSE(ParseFrameRate("30", 0, ticks));
}

TEST(FrameRate, FramesPerSecondIsTheQuotient) {
  EXPECT_DOUBLE_EQ(FramesPerSecond(8467200000LL, kTps), 30.0);
  EXPECT_NEAR(FramesPerSecond(8475667200LL, kTps), 29.97003, 1e-5);
  // A zero on either side gives 0 instead of a division by zero.
  EXPECT_EQ(FramesPerSecond(0, kTps), 0.0);
  EXPECT_EQ(FramesPerSecond(100, 0), 0.0);
}

}  // namespace
}  // namespace StandInHost
}  // namespace Glasswing
