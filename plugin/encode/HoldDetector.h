// Whether a compression session holds frames back, and so whether the encoder completes each frame
// as it submits it.
//
// A session that still has a frame in flight at 25 submits in a row seems to hold frames: from then
// on each frame is completed on submit, which keeps the encode latency at one frame. That costs the
// caller nothing when the session really holds frames (it hands a finished frame back at once), but
// a session that is only busy encoding makes the caller wait for the whole encode, frame after
// frame. So the wait is watched: five completions in a row that each waited more than a quarter of
// a frame period show a busy session, not a holding one. Frames then go in without completing
// again, and the streak does not turn completing on again for the rest of the session.
//
// One per session (Reset when the session is configured). Not thread-safe: used under the
// encoder's mutex.
#pragma once

#include <cstdint>

namespace Glasswing {

class HoldDetector {
 public:
  static constexpr int kHoldStreakLimit = 25;
  static constexpr int kBusyStreakLimit = 5;

  enum class Change { None, Holding, Busy };

  void Reset();
  // Before a submit, with the frames in flight then. Holding: completing each frame starts now.
  Change OnSubmit(int inFlight);
  // After a frame was completed on submit, with how long that waited and the frame period. Busy:
  // completing each frame stops now.
  Change OnCompleted(int64_t waitedNs, int64_t periodNs);

  bool CompleteEachFrame() const { return completeEachFrame_; }
  int HoldStreak() const { return holdStreak_; }

 private:
  int holdStreak_ = 0;
  int busyStreak_ = 0;
  bool completeEachFrame_ = false;
  bool foundBusy_ = false;
};

}  // namespace Glasswing
