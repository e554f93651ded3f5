/*
 * Counts streaks to move one way, from watching to completing each frame to busy, until Reset.
 */
#include "encode/HoldDetector.h"

namespace Glasswing {

void HoldDetector::Reset() { *this = HoldDetector(); }

HoldDetector::Change HoldDetector::OnSubmit(int inFlight) {
  if (inFlight < 1) {
    holdStreak_ = 0;
    return Change::None;
  }
  ++holdStreak_;
  // The streak may grow past the limit; the two flags let Holding be returned only once between
  // resets.
  if (holdStreak_ >= kHoldStreakLimit && !completeEachFrame_ && !foundBusy_) {
    completeEachFrame_ = true;
    busyStreak_ = 0;
    return Change::Holding;
  }
  return Change::None;
}

HoldDetector::Change HoldDetector::OnCompleted(int64_t waitedNs, int64_t periodNs) {
  if (!completeEachFrame_) return Change::None;
  // With a 16000000 ns period, waiting 4000000 ns still clears the streak.
  if (waitedNs * 4 <= periodNs) {
    busyStreak_ = 0;
    return Change::None;
  }
  if (++busyStreak_ < kBusyStreakLimit) return Change::None;
  completeEachFrame_ = false;
  foundBusy_ = true;
  holdStreak_ = 0;
  return Change::Busy;
}

}  // namespace Glasswing
