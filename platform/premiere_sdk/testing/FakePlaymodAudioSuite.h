// "Premiere Playmod Audio Suite" for tests and the stand-in host: one audio stream per play id,
// each with a running position, filled by a source function (a tone unless a test gives another)
// and able to fail. An unknown play answers kPrSuiteErrorNotFound. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "premiere_sdk/PlaymodAudioSuite.h"

namespace Glasswing {
namespace HostKit {

// Fills frames samples of each of channels buffers, starting at the stream's sample firstSample.
// A null buffer is skipped.
using AudioSourceFn = std::function<void(uint64_t firstSample, float* const* buffers,
                                         uint32_t channels, uint32_t frames)>;

struct PlayAudio {
  // The buffers a caller passes are this many; GetNextAudioBuffer fills each.
  uint32_t channels = 2;
  double sampleRate = 48000.0;
  // Empty: a 1 kHz tone at half scale (ToneSource).
  AudioSourceFn source;
  // Non-zero: every GetNextAudioBuffer answers it, delivers nothing and keeps the position.
  prSuiteError error = 0;
};

class FakePlaymodAudioSuite {
 public:
  FakePlaymodAudioSuite();
  ~FakePlaymodAudioSuite();
  FakePlaymodAudioSuite(const FakePlaymodAudioSuite&) = delete;
  FakePlaymodAudioSuite& operator=(const FakePlaymodAudioSuite&) = delete;

  // The C table bound to this suite; null when every context slot is taken.
  const PrPlaymodAudioSuite* Suite() const;

  // Starts (or restarts) the play's stream at sample 0.
  void SetPlay(int32_t playId, const PlayAudio& play);
  void RemovePlay(int32_t playId);
  // Samples handed out so far for the play (0 for an unknown one).
  uint64_t Position(int32_t playId) const;

  struct Counts {
    int calls = 0;
    int failedCalls = 0;
    uint64_t samples = 0;
  };
  Counts GetCounts() const;

  prSuiteError GetNextAudioBuffer(int32_t playId, int32_t flags, float** buffers, uint32_t frames);

 private:
  struct Stream {
    PlayAudio play;
    uint64_t position = 0;
  };

  int slot_ = -1;
  mutable std::mutex mutex_;
  std::map<int32_t, Stream> streams_;
  Counts counts_;
};

}  // namespace HostKit
}  // namespace Glasswing
