/*
 * Spots an encoder that is fed but silent: each OnFeed compares its time with the last NoteOutput,
 * and the first feed or a long feeding gap restarts the silence clock.
 */
#include "transmit/StallWatchdog.h"

namespace Glasswing {

bool StallWatchdog::OnFeed(int64_t nowNs, int64_t& silentNs) {
  silentNs = 0;
  const int64_t previousFeed = lastFeedNs_.exchange(nowNs);
  if (previousFeed == 0 || nowNs - previousFeed >= kFeedGapNs) {
    lastOutputNs_.store(nowNs);
    return false;
  }
  const int64_t lastOutput = lastOutputNs_.load();
  if (lastOutput > 0 && nowNs - lastOutput > kStallNs &&
      nowNs - lastRebuildNs_ > kRebuildSpacingNs) {
    lastRebuildNs_ = nowNs;
    silentNs = nowNs - lastOutput;
    lastOutputNs_.store(nowNs);
    return true;
  }
  return false;
}

}  // namespace Glasswing
