// A sine tone addressed by sample index, so that whoever hands audio out and whoever checks it
// compute the very same value for sample n without sharing state. Pure; any thread.
#pragma once

#include <cstdint>

namespace Glasswing {
namespace HostKit {

class ToneSource {
 public:
  ToneSource(double frequencyHz, double sampleRate, float amplitude);

  // Channel c carries the tone shifted by a quarter period per channel, so swapped channels show.
  float Sample(uint64_t index, uint32_t channel) const;

  // buffers[c][i] = Sample(first + i, c) for every non-null buffer.
  void Fill(uint64_t first, float* const* buffers, uint32_t channels, uint32_t frames) const;

  double FrequencyHz() const { return frequencyHz_; }
  double SampleRate() const { return sampleRate_; }

 private:
  double frequencyHz_;
  double sampleRate_;
  float amplitude_;
};

}  // namespace HostKit
}  // namespace Glasswing
