/*
 * Fixes one steady-clock epoch per process and measures microseconds from it, and reads a
 * diagnostics switch from the environment. Both values sit in function-local statics, so the first
 * call settles them and later changes to the variable have no effect.
 */
#include "foundation/PtsClock.h"

#include <cstdlib>
#include <cstring>

namespace Glasswing {

std::chrono::steady_clock::time_point PtsClock::Epoch() {
  static const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  return epoch;
}

int64_t PtsClock::EpochSinceSteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Epoch().time_since_epoch()).count();
}

int64_t PtsClock::NowMicros() {
  const auto since = std::chrono::steady_clock::now() - Epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

bool LatencyDiagnostics::Enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("GW_SCREEN_BENCH");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

}  // namespace Glasswing
