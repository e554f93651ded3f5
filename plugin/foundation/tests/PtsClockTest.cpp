/*
 * Checks that the clock's epoch stays fixed once read and that times counted from it never run
 * backwards.
 */
#include "foundation/PtsClock.h"

#include <gtest/gtest.h>

namespace Glasswing {
namespace {

TEST(PtsClockTest, EpochIsTakenOnceAndTimeMovesForward) {
  const auto first = PtsClock::Epoch();
  EXPECT_EQ(PtsClock::Epoch(), first);
  EXPECT_EQ(
      PtsClock::EpochSinceSteadyMicros(),
      std::chrono::duration_cast<std::chrono::microseconds>(first.time_since_epoch()).count());
  const int64_t a = PtsClock::NowMicros();
  const int64_t b = PtsClock::NowMicros();
  EXPECT_GE(a, 0);
  // Equality is allowed, as both readings can fall within one microsecond.
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace Glasswing
