/*
 * Two atomic flags hold the state, and every change of output goes through Set, whose exchange
 * lets only one of several threads storing the same value report it.
 */
#include "transmit/AudioPresence.h"

#include "transmit/ClockMath.h"

namespace Glasswing {

std::optional<bool> AudioPresence::NoteSamples() {
  seen_.store(true);
  if (enabled_.load()) return std::nullopt;
  return Set(true);
}

std::optional<bool> AudioPresence::NoteClockTick(int64_t sinceStartNs) {
  if (sinceStartNs < kAudioSilenceLimitNs || seen_.load()) return std::nullopt;
  return Set(false);
}

std::optional<bool> AudioPresence::Set(bool enabled) {
  if (enabled_.exchange(enabled) == enabled) return std::nullopt;
  return enabled;
}

}  // namespace Glasswing
