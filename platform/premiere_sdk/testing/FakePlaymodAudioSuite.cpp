/*
 * Serves audio by play id: SetPlay stores a stream with its source, and each pull through the C
 * table or the method runs that source from the stream's position and then moves the position on.
 * One mutex covers the streams and the counters. A play must be set before it is pulled, and a
 * failed pull changes only the call counters.
 */
#include "premiere_sdk/testing/FakePlaymodAudioSuite.h"

#include <array>

#include "premiere_sdk/testing/ContextSlots.h"
#include "premiere_sdk/testing/ToneSource.h"

namespace Glasswing {
namespace HostKit {
namespace {

using Slots = ContextSlots<FakePlaymodAudioSuite>;

template <size_t I>
struct PlaymodTable {
  static constexpr PrPlaymodAudioSuite Make() {
    return PrPlaymodAudioSuite{
        [](int32_t playId, int32_t flags, float** buffers, uint32_t frames) -> prSuiteError {
          FakePlaymodAudioSuite* s = Slots::At(I);
          return s ? s->GetNextAudioBuffer(playId, flags, buffers, frames) : kPrSuiteErrorFail;
        },
    };
  }
};

constexpr std::array<PrPlaymodAudioSuite, kContextSlotCount> kTables =
    SlotTables<PrPlaymodAudioSuite, PlaymodTable>();

}  // namespace

FakePlaymodAudioSuite::FakePlaymodAudioSuite() : slot_(Slots::Claim(this)) {}

FakePlaymodAudioSuite::~FakePlaymodAudioSuite() { Slots::Free(slot_, this); }

const PrPlaymodAudioSuite* FakePlaymodAudioSuite::Suite() const {
  return slot_ < 0 ? nullptr : &kTables[static_cast<size_t>(slot_)];
}

void FakePlaymodAudioSuite::SetPlay(int32_t playId, const PlayAudio& play) {
  Stream stream;
  stream.play = play;
  // The default tone takes its rate from the play and is captured by value, so the stored source
  // does not depend on this local.
  if (!stream.play.source) {
    const ToneSource tone(1000.0, play.sampleRate, 0.5f);
    stream.play.source = [tone](uint64_t first, float* const* buffers, uint32_t channels,
                                uint32_t frames) { tone.Fill(first, buffers, channels, frames); };
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The whole stream is replaced, so the position returns to 0 and an earlier error setting is
  // dropped.
  streams_[playId] = std::move(stream);
}

void FakePlaymodAudioSuite::RemovePlay(int32_t playId) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.erase(playId);
}

uint64_t FakePlaymodAudioSuite::Position(int32_t playId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = streams_.find(playId);
  return found == streams_.end() ? 0 : found->second.position;
}

FakePlaymodAudioSuite::Counts FakePlaymodAudioSuite::GetCounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

// A null buffers argument is reported ahead of an unknown play, and that ahead of the play's
// configured error. A source must not call back into this suite: mutex_ is not recursive and is
// already held.
prSuiteError FakePlaymodAudioSuite::GetNextAudioBuffer(int32_t playId, int32_t, float** buffers,
                                                       uint32_t frames) {
  // The source runs under the lock: sources are small and this keeps positions and samples of
  // one play in step when two threads pull at once.
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.calls;
  const auto found = streams_.find(playId);
  prSuiteError result = kPrSuiteErrorNone;
  if (!buffers) {
    result = kPrSuiteErrorInvalidParms;
  } else if (found == streams_.end()) {
    result = kPrSuiteErrorNotFound;
  } else if (found->second.play.error != 0) {
    result = found->second.play.error;
  }
  if (result != kPrSuiteErrorNone) {
    ++counts_.failedCalls;
    return result;
  }
  Stream& stream = found->second;
  stream.play.source(stream.position, buffers, stream.play.channels, frames);
  // Positions count samples per channel: two stereo pulls of 800 start the source at 0 and then
  // 800, and leave both the position and the samples added at 1600, not 3200.
  stream.position += frames;
  counts_.samples += frames;
  return kPrSuiteErrorNone;
}

}  // namespace HostKit
}  // namespace Glasswing
