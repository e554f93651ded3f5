#include "encode/HoldDetector.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

using Change = HoldDetector::Change;

constexpr int64_t kPeriod = 16'666'666;  // 60 fps
constexpr int64_t kQuick = kPeriod / 4;  // a held frame handed back: at most a quarter period
constexpr int64_t kSlow = kPeriod / 4 + 1;

// Submits that each find a frame in flight; returns the change of the last one.
Change Submits(HoldDetector& d, int n, int inFlight = 1) {
  Change last = Change::None;
  for (int i = 0; i < n; ++i) last = d.OnSubmit(inFlight);
  return last;
}

TEST(HoldDetector, TwentyFiveSubmitsInARowWithAFrameInFlightTurnCompletingOn) {
  HoldDetector d;
  EXPECT_EQ(Submits(d, 24), Change::None);
  EXPECT_EQ(d.OnSubmit(0), Change::None);  // an empty session breaks the streak
  EXPECT_EQ(Submits(d, 24, 2), Change::None);
  EXPECT_FALSE(d.CompleteEachFrame());
  EXPECT_EQ(d.OnSubmit(1), Change::Holding);
  EXPECT_TRUE(d.CompleteEachFrame());
  EXPECT_EQ(Submits(d, 30), Change::None);  // told once
  EXPECT_TRUE(d.CompleteEachFrame());
}

TEST(HoldDetector, AHoldingSessionStaysCompletedEachFrame) {
  HoldDetector d;
  ASSERT_EQ(Submits(d, 25), Change::Holding);
  for (int i = 0; i < 100; ++i) {
    // Now and then a slow one, never five in a row.
    EXPECT_EQ(d.OnCompleted(i % 5 == 4 ? kQuick : kSlow, kPeriod), Change::None) << i;
  }
  EXPECT_TRUE(d.CompleteEachFrame());
}

TEST(HoldDetector, FiveSlowCompletionsInARowShowABusySessionForGood) {
  HoldDetector d;
  EXPECT_EQ(d.OnCompleted(kSlow, kPeriod), Change::None);  // not completing yet: ignored
  ASSERT_EQ(Submits(d, 25), Change::Holding);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.OnCompleted(kSlow, kPeriod), Change::None);
  EXPECT_EQ(d.OnCompleted(kSlow, kPeriod), Change::Busy);
  EXPECT_FALSE(d.CompleteEachFrame());
  EXPECT_EQ(d.OnCompleted(kSlow, kPeriod), Change::None);
  // The busy session keeps finding frames in flight: it is not taken for a holding one again.
  EXPECT_EQ(Submits(d, 100), Change::None);
  EXPECT_FALSE(d.CompleteEachFrame());

  // A new session starts over.
  d.Reset();
  EXPECT_EQ(Submits(d, 25), Change::Holding);
}

}  // namespace
}  // namespace Glasswing
