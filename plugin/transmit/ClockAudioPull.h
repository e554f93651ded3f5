// The audio one clock tick pulls from the host's playmod audio suite while the plug-in drives the
// clock: two channel buffers (left, right) kept from tick to tick and grown only when a tick needs
// more samples, and sparse debug lines for pulls and failures.
//
// One per run of the clock thread; used on that thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Glasswing {

class ClockAudioPull {
 public:
  // The suite's GetNextAudioBuffer(playId, 0, buffers, samples): negative = no audio.
  using Fetch = std::function<int32_t(int32_t playId, float** buffers, uint32_t samples)>;
  // SendAudioSamples.
  using Send =
      std::function<void(const float* const* channels, uint32_t frames, uint32_t channelCount)>;

  static constexpr uint32_t kChannels = 2;
  static constexpr uint64_t kPullLogEvery = 200;
  static constexpr uint64_t kFailureLogEvery = 100;

  // One tick: `samples` from the host for playId, then sent; nothing when samples is 0 or the
  // host answers an error. Returns whether samples were sent.
  bool Pull(const Fetch& fetch, int32_t playId, uint32_t samples, uint32_t sampleRate,
            const Send& send);

  uint64_t Pulls() const { return pulls_; }
  uint64_t Failures() const { return failures_; }
  size_t BufferCapacity() const { return left_.capacity(); }

 private:
  std::vector<float> left_;
  std::vector<float> right_;
  uint64_t pulls_ = 0;
  uint64_t failures_ = 0;
};

}  // namespace Glasswing
