// Whether the host is playing, as the phone is told with kPlaybackState (0x1A): 1 while any
// instance reports running playback (its clock runs or the host pushes audio to it), else 1 while
// the host plays its own preview that a host control plug-in told us about, else 0. A host preview
// has no end event: it counts as ended when no frame has come for 1 s, or when none came at all
// within 5 s of the toggle.
//
// Not thread-safe: the hub guards it with its preview mutex. Each change of the published state
// gets the next sequence number, so that the hub can send the changes after unlocking and still
// never put an older state on the wire after a newer one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Glasswing {

class PlaybackState {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::milliseconds kFrameGap{1000};
  static constexpr std::chrono::milliseconds kFirstFrameWait{5000};

  // A published state and its place in the order of publication (1, 2, ...; 0 = the initial 0).
  struct Published {
    uint8_t state = 0;
    uint64_t sequence = 0;
  };

  // +1 or -1 running clock (never below 0); the new state when it changed.
  std::optional<Published> NoteClock(bool running);
  // Flips the host preview; the new state when it changed.
  std::optional<Published> NoteToggle(TimePoint now);
  // A frame arrived while the host preview may be playing.
  void NoteFrame(TimePoint now);
  // The host preview is on and no frame came for too long.
  bool PreviewEnded(TimePoint now) const;
  // Turns the host preview off; the new state when it changed.
  std::optional<Published> EndPreview();

  // The state now, with the sequence of the last publication (for a phone that was just promoted:
  // sending it does not count as a publication).
  Published Current() const;

  bool HostPreview() const { return hostPreview_; }
  int RunningClocks() const { return runningClocks_; }

 private:
  uint8_t Compute() const;
  std::optional<Published> PublishIfChanged();

  int runningClocks_ = 0;
  bool hostPreview_ = false;
  TimePoint toggleAt_{};
  std::optional<TimePoint> lastFrameAt_;
  uint8_t lastSentState_ = 0;
  uint64_t sequence_ = 0;
};

}  // namespace Glasswing
