// Frame rates as the host's sequences have them: a duration in ticks of the host's time base.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "premiere_sdk/PrSdkTypes.h"

namespace Glasswing {
namespace StandInHost {

// Parses "30", "25", "29.97", "59.94", "23.976", "30000/1001" ... into ticks per frame at
// ticksPerSecond. The NTSC family (23.976, 29.97, 47.952, 59.94, 119.88, and 23.98) means
// N x 1000/1001 exactly; other values are rounded to the nearest tick. False for anything that
// is not a rate between 1 and 240 frames per second.
bool ParseFrameRate(std::string_view text, PrTime ticksPerSecond, PrTime& ticksPerFrame);

// ticksPerSecond / ticksPerFrame; 0 when either is not positive.
double FramesPerSecond(PrTime ticksPerFrame, PrTime ticksPerSecond);

}  // namespace StandInHost
}  // namespace Glasswing
