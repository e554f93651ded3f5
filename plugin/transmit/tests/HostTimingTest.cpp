/*
 * Checks the arithmetic that turns a time base and ticks per frame into a frame rate, and a stored
 * latency into declared ticks. The rate tests call the conversion alone. The latency tests seed a
 * store with a distinct value per size bucket, then vary size, cap, rate and phone state to see
 * which bucket or fallback decides.
 */
#include "transmit/HostTiming.h"

#include <gtest/gtest.h>

#include "encode/OutputLatency.h"

namespace Glasswing {
namespace {

// Ticks per second. It divides evenly by 24, 25, 30 and 60, so kTps / 30 is exactly 8,467,200,000.
constexpr int64_t kTps = 254'016'000'000;

struct RateCase {
  const char* name;
  int64_t ticksPerFrame;
  int fps;
};

// The whole rate is the quotient rounded to nearest and held within 1 to 240: 1.4 gives 1, 241
// gives 240. One tick per frame makes the quotient 254,016,000,000, which does not fit an int but
// must still give 240.
TEST(FrameRateFor, TableAtTheDefaultTimeBase) {
  const RateCase cases[] = {
      {"23.976", 10'594'584'000, 24},
      {"24", 10'584'000'000, 24},
      {"29.97", 8'475'667'200, 30},
      {"59.94", 4'237'833'600, 60},
      {"25", 10'160'640'000, 25},
      {"quotient 1.4", kTps * 10 / 14, 1},
      {"quotient 0.5", kTps * 2, 1},
      {"quotient 1.5 rounds up", kTps * 2 / 3, 2},
      {"quotient 240.4", 1'056'589'018, 240},
      {"quotient 241", kTps / 241, 240},
      {"one tick per frame", 1, 240},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameRate rate = FrameRateFor(kTps, c.ticksPerFrame);
    EXPECT_EQ(rate.fps, c.fps);
    EXPECT_DOUBLE_EQ(rate.quotient,
                     static_cast<double>(kTps) / static_cast<double>(c.ticksPerFrame));
  }
}

TEST(FrameRateFor, QuotientIsUnrounded) {
  EXPECT_NEAR(FrameRateFor(kTps, 10'594'584'000).quotient, 23.976, 0.0005);
}

// A store whose buckets hold distinct measured values, so that the declared ms tells which
// bucket was looked up.
class DeclareOutputLatencyTest : public ::testing::Test {
 protected:
  // 3000 is 30 fps in hundredths, so lookups at 30 fps find these values and one at 60 fps does
  // not.
  void SetUp() override {
    // No path: measurements stay in memory (result 2, stored but not saved).
    ASSERT_EQ(store_.RecordMeasurement(720, 3000, 71, 30), OutputLatency::kStoredNotSaved);
    ASSERT_EQ(store_.RecordMeasurement(1080, 3000, 120, 30), OutputLatency::kStoredNotSaved);
    ASSERT_EQ(store_.RecordMeasurement(2160, 3000, 133, 30), OutputLatency::kStoredNotSaved);
  }
  OutputLatency store_;
};

TEST_F(DeclareOutputLatencyTest, NoPhoneDeclaresZeroWithTheEstimateFilledIn) {
  const DeclaredLatency d =
      DeclareOutputLatency(store_, 1920, 1080, kTps / 30, kTps, 0, /*phoneConnected=*/false);
  EXPECT_EQ(d.latencyTicks, 0);
  EXPECT_EQ(d.ms, 120);
  EXPECT_EQ(d.source, OutputLatency::kSourceMeasured);
  EXPECT_EQ(d.bucket, 1080);
  EXPECT_DOUBLE_EQ(d.fps, 30.0);
  EXPECT_FALSE(d.phoneConnected);
}

TEST_F(DeclareOutputLatencyTest, PhoneConnectedConvertsMsToTicks) {
  const DeclaredLatency d = DeclareOutputLatency(store_, 1920, 1080, kTps / 30, kTps, 0, true);
  EXPECT_EQ(d.ms, 120);
  // 254,016,000,000 x 120 / 1000.
  EXPECT_EQ(d.latencyTicks, 30'481'920'000);
  EXPECT_TRUE(d.phoneConnected);
}

TEST_F(DeclareOutputLatencyTest, AtLeastOneFrame) {
  // Half a frame per second: the store clamps the rate to 1 fps and declares 1000 ms, shorter than
  // the two-second frame.
  const DeclaredLatency d = DeclareOutputLatency(store_, 1920, 1080, kTps * 2, kTps, 0, true);
  EXPECT_EQ(d.ms, 1000);
  // 1000 ms is kTps ticks, half of this frame, so the frame length is declared while ms keeps the
  // store's value.
  EXPECT_EQ(d.latencyTicks, kTps * 2);
}

struct EdgeCase {
  const char* name;
  int width;
  int height;
  int cap;
  int ms;
  int bucket;
};

TEST_F(DeclareOutputLatencyTest, CapPicksTheEdgeLookedUp) {
  // The edge is the shorter side, lowered to a smaller cap: 1920x1080 with cap 720 looks up 720,
  // with cap 2160 it stays at 1080. If a side is 0 the cap itself is used, and with no cap either,
  // 1080.
  const EdgeCase cases[] = {
      {"cap 720 below a 1080 source", 1920, 1080, 720, 71, 720},
      {"cap 2160 above a 1080 source", 1920, 1080, 2160, 120, 1080},
      {"width 0 with cap 720", 0, 1080, 720, 71, 720},
      {"height 0 with cap 2160", 1920, 0, 2160, 133, 2160},
      {"unknown size, no cap", 0, 0, 0, 120, 1080},
      {"portrait 2160x3840 no cap", 2160, 3840, 0, 133, 2160},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DeclaredLatency d =
        DeclareOutputLatency(store_, c.width, c.height, kTps / 30, kTps, c.cap, true);
    EXPECT_EQ(d.ms, c.ms);
    EXPECT_EQ(d.bucket, c.bucket);
  }
}

TEST_F(DeclareOutputLatencyTest, MissingTimeBaseFallsBackToTheDefaultAndThirtyFps) {
  const DeclaredLatency d = DeclareOutputLatency(store_, 1920, 1080, 0, 0, 0, true);
  EXPECT_DOUBLE_EQ(d.fps, 30.0);
  EXPECT_EQ(d.latencyTicks, 30'481'920'000);
  // A time base smaller than 30 ticks would give zero ticks per frame.
  const DeclaredLatency tiny = DeclareOutputLatency(store_, 1920, 1080, -1, 10, 0, true);
  EXPECT_GE(tiny.latencyTicks, 1);
}

TEST_F(DeclareOutputLatencyTest, UnmeasuredRateUsesTheTable) {
  const DeclaredLatency d = DeclareOutputLatency(store_, 1920, 1080, kTps / 60, kTps, 0, true);
  EXPECT_EQ(d.source, OutputLatency::kSourceTable);
  EXPECT_DOUBLE_EQ(d.fps, 60.0);
  // Dividing first loses nothing, as kTps / 1000 is exactly 254,016,000. The equality also needs a
  // table value of at least 17 ms, or the one-frame minimum would be declared.
  EXPECT_EQ(d.latencyTicks, kTps / 1000 * d.ms);
}

}  // namespace
}  // namespace Glasswing
