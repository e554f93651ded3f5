#include "premiere_sdk/testing/ToneSource.h"

#include <cmath>
#include <numbers>

namespace Glasswing {
namespace HostKit {

ToneSource::ToneSource(double frequencyHz, double sampleRate, float amplitude)
    : frequencyHz_(frequencyHz),
      sampleRate_(sampleRate > 0 ? sampleRate : 48000.0),
      amplitude_(amplitude) {}

float ToneSource::Sample(uint64_t index, uint32_t channel) const {
  // The phase in periods, reduced before the multiplication by 2 pi so that long plays keep
  // their precision.
  const double periods =
      std::fmod(static_cast<double>(index) * frequencyHz_, sampleRate_) / sampleRate_;
  const double phase = 2.0 * std::numbers::pi * (periods + 0.25 * channel);
  return amplitude_ * static_cast<float>(std::sin(phase));
}

void ToneSource::Fill(uint64_t first, float* const* buffers, uint32_t channels,
                      uint32_t frames) const {
  if (!buffers) return;
  for (uint32_t c = 0; c < channels; ++c) {
    float* out = buffers[c];
    if (!out) continue;
    for (uint32_t i = 0; i < frames; ++i) out[i] = Sample(first + i, c);
  }
}

}  // namespace HostKit
}  // namespace Glasswing
