/*
 * Keeps a balance of bytes that Take first tops up from elapsed time and then charges only when
 * the whole request fits; a refusal takes nothing and says how long the shortfall needs.
 */
#include "net/TokenBucket.h"

#include <algorithm>
#include <limits>

namespace Glasswing {

void TokenBucket::Reset(Clock::time_point now) {
  lastRefill_ = now;
  bucketBytes_ = 0.0;
}

TokenBucket::Result TokenBucket::Take(size_t bytes, uint32_t bitsPerSecond, Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - lastRefill_).count();
  lastRefill_ = now;
  const double rate = static_cast<double>(bitsPerSecond) * 0.125;  // bytes per second
  const double need = static_cast<double>(bytes);
  // At 500,000 bits per second, 20 ms is 1250 bytes; a 1400-byte request lifts the cap to 1400, or
  // it could never be granted.
  const double cap = std::max(need, rate * kBurstSeconds);
  bucketBytes_ = std::min(cap, bucketBytes_ + std::max(elapsed, 0.0) * rate);

  Result result;
  if (need <= bucketBytes_) {
    bucketBytes_ -= need;
    result.granted = true;
    return result;
  }
  if (rate <= 0.0) {
    result.noRate = true;
    return result;
  }
  const double waitMicros = (need - bucketBytes_) / rate * 1'000'000.0;
  // Still fits a signed 64-bit count after conversion to nanoseconds.
  constexpr double kLongest = static_cast<double>(std::numeric_limits<int64_t>::max() / 1000);
  result.waitMicros =
      waitMicros >= kLongest ? static_cast<uint64_t>(kLongest) : static_cast<uint64_t>(waitMicros);
  result.waitMicros = std::max(result.waitMicros, kMinWaitMicros);
  return result;
}

}  // namespace Glasswing
