// Time arithmetic on the host's A_Time pairs (value in units of 1/scale second). Pure.
#pragma once

#include <cstdint>

#include "aegp_sdk/AEGP.h"

namespace Glasswing {
namespace Ae {

// t in units of 1/scale: t.value x scale / t.scale in 64-bit arithmetic, rounded to the nearest
// integer with halves away from zero; 0 when either scale is 0.
int64_t InScale(const A_Time& t, uint32_t scale);

// Units of scale per frame at fps: (int)(scale / fps + 0.5); 0 when fps is not above 0.
int64_t TicksPerFrame(uint32_t scale, double fps);

// An A_Time of value (kept inside the 32-bit range) in scale.
A_Time MakeTime(int64_t value, uint32_t scale);

}  // namespace Ae
}  // namespace Glasswing
