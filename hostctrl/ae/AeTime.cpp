/*
 * Converts times between scales, sizes a frame in a given scale and packs results back into 32
 * bits. The functions share no state.
 */
#include "ae/AeTime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Glasswing {
namespace Ae {

int64_t InScale(const A_Time& t, uint32_t scale) {
  if (t.scale == 0 || scale == 0) return 0;
  // |value x scale| < 2^63: a 32-bit value times a 32-bit scale.
  const int64_t product = static_cast<int64_t>(t.value) * static_cast<int64_t>(scale);
  const int64_t divisor = static_cast<int64_t>(t.scale);
  int64_t quotient = product / divisor;  // truncated towards zero
  const int64_t remainder = product % divisor;
  const int64_t twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  // Comparing twice the remainder avoids fractions: 1001/30000 in scale 24000 leaves 24000 after
  // 800, and 48000 >= 30000 makes it 801. The sign comes from product, since the quotient of -1/2
  // is 0.
  if (twice >= divisor) quotient += product < 0 ? -1 : 1;
  return quotient;
}

int64_t TicksPerFrame(uint32_t scale, double fps) {
  if (!(fps > 0) || !std::isfinite(fps)) return 0;
  const double ticks = static_cast<double>(scale) / fps + 0.5;
  // Tested before the cast, because converting a double beyond the 32-bit range is undefined.
  if (ticks >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int64_t>(static_cast<int32_t>(ticks));
}

A_Time MakeTime(int64_t value, uint32_t scale) {
  const int64_t kept = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max());
  return A_Time{static_cast<int32_t>(kept), scale};
}

}  // namespace Ae
}  // namespace Glasswing
