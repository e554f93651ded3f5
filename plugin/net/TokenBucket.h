// The pacer's token bucket: bytes accrue at the current rate up to 20 ms of it (or one datagram,
// when larger), and a datagram leaves when the bucket holds its bytes. Pure arithmetic on the time
// points it is given; the pacer's sender thread owns the only live one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Glasswing {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // The bucket holds at most this much of the rate: it bounds a burst after an idle spell.
  static constexpr double kBurstSeconds = 0.02;
  // Shorter waits are not worth a trip through the scheduler.
  static constexpr uint64_t kMinWaitMicros = 50;

  struct Result {
    bool granted = false;     // the bytes were taken
    bool noRate = false;      // rate 0: nothing accrues, no wait would ever be long enough
    uint64_t waitMicros = 0;  // otherwise: how long to wait before trying again (>= kMinWaitMicros)
  };

  // Empties the bucket; refills count from `now`.
  void Reset(Clock::time_point now);

  // Refills for the time since the last call at `bitsPerSecond`, then takes `bytes` if they are
  // there.
  Result Take(size_t bytes, uint32_t bitsPerSecond, Clock::time_point now);

  double Level() const { return bucketBytes_; }

 private:
  Clock::time_point lastRefill_{};
  double bucketBytes_ = 0.0;
};

}  // namespace Glasswing
