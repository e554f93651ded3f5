// The process-wide epoch of every media timestamp: packet pts, timecode, timing statistics and
// latency messages count microseconds since it (cut to 32 bits where the wire carries 32).
#pragma once

#include <chrono>
#include <cstdint>

namespace Glasswing {

struct PtsClock {
  // Taken the first time any part of the plug-in asks; thread-safe.
  static std::chrono::steady_clock::time_point Epoch();
  // The epoch in microseconds of the steady clock.
  static int64_t EpochSinceSteadyMicros();
  // Microseconds from the epoch to now (a convenience over Epoch()).
  static int64_t NowMicros();
};

// True when GW_SCREEN_BENCH is exactly "1" (read once per process).
struct LatencyDiagnostics {
  static bool Enabled();
};

}  // namespace Glasswing
