/*
 * Merges the count of running clocks and the host preview flag into one state byte, 1 while either
 * holds, and returns a numbered update only when that byte changes. PreviewEnded merely tests the
 * timeouts; the preview stays on until EndPreview or another toggle.
 */
#include "transmit/PlaybackState.h"

namespace Glasswing {

std::optional<PlaybackState::Published> PlaybackState::NoteClock(bool running) {
  runningClocks_ += running ? 1 : -1;
  // Without this floor, an unmatched stop would cancel out the next start.
  if (runningClocks_ < 0) runningClocks_ = 0;
  return PublishIfChanged();
}

std::optional<PlaybackState::Published> PlaybackState::NoteToggle(TimePoint now) {
  hostPreview_ = !hostPreview_;
  toggleAt_ = now;
  // Frames of an earlier preview must not count: until a new one arrives, the wait runs from the
  // toggle.
  lastFrameAt_.reset();
  return PublishIfChanged();
}

void PlaybackState::NoteFrame(TimePoint now) {
  if (hostPreview_) lastFrameAt_ = now;
}

bool PlaybackState::PreviewEnded(TimePoint now) const {
  if (!hostPreview_) return false;
  if (lastFrameAt_) return now - *lastFrameAt_ > kFrameGap;
  return now - toggleAt_ > kFirstFrameWait;
}

std::optional<PlaybackState::Published> PlaybackState::EndPreview() {
  hostPreview_ = false;
  return PublishIfChanged();
}

PlaybackState::Published PlaybackState::Current() const { return {Compute(), sequence_}; }

uint8_t PlaybackState::Compute() const {
  if (runningClocks_ > 0) return 1;
  return hostPreview_ ? 1 : 0;
}

std::optional<PlaybackState::Published> PlaybackState::PublishIfChanged() {
  const uint8_t state = Compute();
  // A second clock starting leaves the state at 1 and uses no sequence number.
  if (state == lastSentState_) return std::nullopt;
  lastSentState_ = state;
  return Published{state, ++sequence_};
}

}  // namespace Glasswing
