/*
 * Fits a source size under a short-side cap and judges whether two sizes are close enough to count
 * as the same. One scale serves both sides, so the aspect ratio holds but for the rounding and the
 * floor.
 */
#include "transmit/EncodedSize.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace Glasswing {
namespace {

// 1366 x 768 under a cap of 720 has scale 0.9375: 1280.625 rounds to 1281, and clearing the low
// bit gives 1280.
int ScaledEven(int dimension, double scale) {
  const int scaled = static_cast<int>(static_cast<double>(dimension) * scale + 0.5);
  return std::max(scaled & ~1, kMinEncodedDimension);
}

bool Within(int target, int want) {
  // 64 bits: the difference of two ints times 20 overflows 32.
  const int64_t difference = std::llabs(static_cast<int64_t>(target) - want);
  // 5 % in whole numbers: a target of 1280 accepts 1216 to 1344, since 64 x 20 = 1280.
  return difference * 20 <= static_cast<int64_t>(target);
}

}  // namespace

EncodedSize EncodedSizeFor(int width, int height, int maxShortSide) {
  EncodedSize out{width, height};
  if (maxShortSide <= 0 || width <= 0 || height <= 0) {
    return out;
  }
  const int shortSide = std::min(width, height);
  if (shortSide <= maxShortSide) {
    return out;
  }
  const double scale = static_cast<double>(maxShortSide) / static_cast<double>(shortSide);
  out.width = ScaledEven(width, scale);
  out.height = ScaledEven(height, scale);
  return out;
}

bool WithinReconfigureTolerance(const EncodedSize& target, const EncodedSize& want) {
  return Within(target.width, want.width) && Within(target.height, want.height);
}

}  // namespace Glasswing
