// Whether the instance tells the phone it has audio (kAudioState). Output starts enabled; the
// playback clock turns it off after 1.501 s of playback without a sample, and the next sample turns
// it on again. Every call that changes the state returns the new state, so the caller tells the
// phone exactly once per change.
//
// Threads: the host's audio thread, the clock thread and the control reader at once (atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace Glasswing {

class AudioPresence {
 public:
  // The clock started: no sample seen in this playback yet.
  void BeginPlayback() { seen_.store(false); }
  // Samples arrived: remembered, and output turned on when it was off.
  std::optional<bool> NoteSamples();
  // A clock tick sinceStartNs into playback: off once the silence limit passed without a sample.
  std::optional<bool> NoteClockTick(int64_t sinceStartNs);
  // Sets the state; the new state when it changed.
  std::optional<bool> Set(bool enabled);

  bool Enabled() const { return enabled_.load(); }
  bool Seen() const { return seen_.load(); }

 private:
  std::atomic<bool> enabled_{true};
  std::atomic<bool> seen_{false};
};

}  // namespace Glasswing
