/*
 * Reads the diagnostic settings from the environment: the two on/off answers are frozen in
 * function-local statics at their first call, the stress setting is fetched anew each time.
 */
#include "transmit/DiagnosticSwitches.h"

#include <cstdlib>
#include <cstring>

namespace Glasswing {

bool GpuBenchEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("GW_GPU_BENCH");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

bool AlphaProbeEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("GW_ALPHA_PROBE");
    // Only the first character counts: "01" is off, "no" is on.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
  }();
  return enabled;
}

std::optional<std::string> StressSettingFromEnvironment() {
  const char* value = std::getenv("GW_STRESS");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace Glasswing
