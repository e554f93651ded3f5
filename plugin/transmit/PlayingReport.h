// The instance's one vote in the hub's count of playing instances (the "clock reported" flag). The
// playback clock and audio push share it, so the hub counts an instance at most once however it
// plays; each change reaches the hub exactly once.
//
// Threads: host threads, the host's audio thread and the instance's shutdown at once. One mutex
// covers each change and its notification, so the hub sees the changes in the order the flag
// made them (the hub floors its count at 0: a "stopped" overtaken by its "playing" would leave the
// count raised). Lock order: the playback clock's mutex, then this one, then the hub's.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace Glasswing {

class PlayingReport {
 public:
  // Tells the hub (SharedTransport::NotifyPlaybackClock); called with this object's mutex held.
  using Notify = std::function<void(bool playing)>;

  explicit PlayingReport(Notify notify) : notify_(std::move(notify)) {}
  PlayingReport(const PlayingReport&) = delete;
  PlayingReport& operator=(const PlayingReport&) = delete;

  // Sets the flag; true (and the hub told) when it was clear.
  bool Claim() { return Set(true); }
  // Clears the flag; true (and the hub told) when it was set.
  bool Withdraw() { return Set(false); }
  // Sets the flag to `reported`; true (and the hub told) when that changed it.
  bool Set(bool reported);

  bool Reported() const { return reported_.load(); }

 private:
  Notify notify_;
  std::mutex mutex_;
  std::atomic<bool> reported_{false};
};

}  // namespace Glasswing
