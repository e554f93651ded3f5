// Notices an encoder that has stopped producing output while it is being fed. Feeding counts as
// continuous while frames arrive less than about a second apart; a pause in feeding restarts the
// stall clock. A stall is more than 3 s without output while fed, reported at most every 5 s.
//
// Threads: OnFeed on the host's push thread (one caller at a time); NoteOutput on the encoder's
// output thread. The two times they share are atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace Glasswing {

class StallWatchdog {
 public:
  static constexpr int64_t kFeedGapNs = 1'000'000'001;  // this far apart, feeding restarted
  static constexpr int64_t kStallNs = 3'000'000'000;
  static constexpr int64_t kRebuildSpacingNs = 5'000'000'000;

  // An access unit came out of the encoder.
  void NoteOutput(int64_t nowNs) { lastOutputNs_.store(nowNs); }

  // One frame was fed. True when the session must be rebuilt now; silentNs is then how long the
  // encoder has been silent. The stall clock restarts with a true result.
  bool OnFeed(int64_t nowNs, int64_t& silentNs);

  int64_t LastOutputNs() const { return lastOutputNs_.load(); }

 private:
  std::atomic<int64_t> lastFeedNs_{0};
  std::atomic<int64_t> lastOutputNs_{0};
  int64_t lastRebuildNs_ = 0;  // push thread only
};

}  // namespace Glasswing
