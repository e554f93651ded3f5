#include "transmit/HostTiming.h"

#include <algorithm>
#include <cmath>

#include "encode/OutputLatency.h"

namespace Glasswing {
namespace {

// ticks x ms / 1000 without the 64-bit overflow of the plain product (ms is at most 1000 here,
// the store never declares more than one second unless a frame lasts longer).
int64_t TicksForMs(int64_t ticksPerSecond, int64_t ms) {
  return ticksPerSecond / 1000 * ms + ticksPerSecond % 1000 * ms / 1000;
}

}  // namespace

FrameRate FrameRateFor(int64_t ticksPerSecond, int64_t ticksPerFrame) {
  FrameRate rate;
  rate.quotient = static_cast<double>(ticksPerSecond) / static_cast<double>(ticksPerFrame);
  const long rounded = std::lround(rate.quotient);
  rate.fps = static_cast<int>(std::clamp<long>(rounded, kMinFrameRate, kMaxFrameRate));
  return rate;
}

DeclaredLatency DeclareOutputLatency(OutputLatency& store, int width, int height,
                                     int64_t ticksPerFrame, int64_t ticksPerSecond,
                                     int maxShortSide, bool phoneConnected) {
  if (ticksPerSecond <= 0) {
    ticksPerSecond = kDefaultTicksPerSecond;
  }
  if (ticksPerFrame <= 0) {
    // At least one tick, so that an absurdly small time base cannot divide by zero.
    ticksPerFrame = std::max<int64_t>(ticksPerSecond / 30, 1);
  }
  const int sourceEdge = (width <= 0 || height <= 0) ? 0 : std::min(width, height);
  const int edge = (maxShortSide > 0 && (sourceEdge == 0 || maxShortSide < sourceEdge))
                       ? maxShortSide
                       : sourceEdge;
  DeclaredLatency declared;
  declared.fps = static_cast<double>(ticksPerSecond) / static_cast<double>(ticksPerFrame);
  const OutputLatency::Estimate estimate = store.Lookup(edge, declared.fps);
  declared.ms = estimate.ms;
  declared.source = estimate.source;
  declared.bucket = estimate.bucket;
  declared.phoneConnected = phoneConnected;
  declared.latencyTicks =
      phoneConnected ? std::max(TicksForMs(ticksPerSecond, estimate.ms), ticksPerFrame) : 0;
  return declared;
}

}  // namespace Glasswing
