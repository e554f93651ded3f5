// The host's time base turned into the numbers the instance works with: the whole frame rate of a
// sequence and the output latency it declares to the host. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace Glasswing {

class OutputLatency;

// The host's ticks per second when it does not say (the common multiple of the usual rates).
inline constexpr int64_t kDefaultTicksPerSecond = 254'016'000'000;
inline constexpr int kMinFrameRate = 1;
inline constexpr int kMaxFrameRate = 240;

struct FrameRate {
  int fps = 30;           // rounded to the nearest whole rate, clamped to 1..240
  double quotient = 0.0;  // ticksPerSecond / ticksPerFrame, unrounded
};

// Both arguments must be at least 1.
FrameRate FrameRateFor(int64_t ticksPerSecond, int64_t ticksPerFrame);

// What the instance tells the host about its output latency.
struct DeclaredLatency {
  int64_t latencyTicks = 0;  // 0 while no phone is connected, else at least one frame
  int32_t ms = 0;            // the store's estimate, also filled in without a phone
  int32_t source = 0;        // OutputLatency::kSourceMeasured or kSourceTable
  int32_t bucket = 0;
  double fps = 0.0;
  bool phoneConnected = false;
};

// ticksPerSecond <= 0 counts as kDefaultTicksPerSecond and ticksPerFrame <= 0 as a thirtieth of
// it. The estimate is looked up for the phone's short-side cap when that is below the source's
// short edge (or the source size is unknown), else for the source's short edge.
DeclaredLatency DeclareOutputLatency(OutputLatency& store, int width, int height,
                                     int64_t ticksPerFrame, int64_t ticksPerSecond,
                                     int maxShortSide, bool phoneConnected);

}  // namespace Glasswing
