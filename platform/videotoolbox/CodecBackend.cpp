#include "videotoolbox/CodecBackend.h"

#include <algorithm>
#include <cmath>

namespace VTStandIn {

int EncoderSettings::KeyframeInterval() const {
  if (!allowTemporalCompression) return 1;
  // 250 frames is what both codecs pick when nothing is asked.
  int interval = maxKeyFrameInterval > 0 ? maxKeyFrameInterval : 250;
  if (maxKeyFrameIntervalDuration > 0) {
    const double frames = std::floor(maxKeyFrameIntervalDuration * Fps());
    interval = std::min(interval, std::max(1, static_cast<int>(std::min(frames, 1e6))));
  }
  return std::max(1, interval);
}

RatePlan PlanRate(const EncoderSettings& settings) {
  RatePlan plan;
  if (settings.averageBitRate > 0) {
    plan.bitrateKbps = std::max(1, static_cast<int>(settings.averageBitRate / 1000));
  } else {
    plan.constantQuality = true;
    // Quality 1 is the best the codec can do (0), quality 0 the worst (51).
    if (settings.quality >= 0) plan.crf = 51.0 * (1.0 - std::clamp(settings.quality, 0.0, 1.0));
  }
  // The codecs have one leaky bucket: it drains at the lowest rate of all the limits and holds the
  // smallest of their byte counts, which keeps every limit (a frame never exceeds the smallest).
  double minRate = 0, minBytes = 0;
  const auto& limits = settings.dataRateLimits;
  for (size_t i = 0; i + 1 < limits.size(); i += 2) {
    const double bytes = limits[i], seconds = limits[i + 1];
    if (!(bytes > 0) || !(seconds > 0)) continue;
    const double rate = bytes * 8 / seconds;
    if (minRate == 0 || rate < minRate) minRate = rate;
    if (minBytes == 0 || bytes < minBytes) minBytes = bytes;
  }
  if (minRate > 0) {
    plan.vbvMaxKbps = std::max(1, static_cast<int>(std::min(minRate / 1000, 2e9)));
    plan.vbvBufferKbit = std::max(1, static_cast<int>(std::min(minBytes * 8 / 1000, 2e9)));
    if (!plan.constantQuality) plan.bitrateKbps = std::min(plan.bitrateKbps, plan.vbvMaxKbps);
  }
  return plan;
}

int ThreadsFor(int width, int height, int maxThreads) {
  // One thread per 640x360 worth of pixels: below that a thread's share of the rows is too small
  // to pay for its hand-offs.
  const long pixels = static_cast<long>(std::max(width, 1)) * std::max(height, 1);
  const long wanted = (pixels + 640L * 360 - 1) / (640L * 360);
  return static_cast<int>(std::clamp<long>(wanted, 1, std::max(1, maxThreads)));
}

}  // namespace VTStandIn
