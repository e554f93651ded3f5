// The environment switches of the instance diagnostics. GW_GPU_BENCH and GW_ALPHA_PROBE are read
// once per process; GW_STRESS at every start of an instance. Any thread.
#pragma once

#include <optional>
#include <string>

namespace Glasswing {

// GW_GPU_BENCH is exactly "1": the push-to-decode benchmark.
bool GpuBenchEnabled();
// GW_ALPHA_PROBE has a first character and it is not '0': the alpha probe.
bool AlphaProbeEnabled();
// GW_STRESS as it stands now; nullopt when unset.
std::optional<std::string> StressSettingFromEnvironment();

}  // namespace Glasswing
