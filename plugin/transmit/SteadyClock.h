// The steady time the transmit instance reads for everything it times (debounce, watchdog, cache
// intervals, idle refresh). Tests hand an instance a clock of their own instead of sleeping.
//
// Threads: NowNs may be called from any thread at the same time.
#pragma once

#include <cstdint>

namespace Glasswing {

class ISteadyClock {
 public:
  virtual ~ISteadyClock() = default;

  // Nanoseconds of the steady clock (std::chrono::steady_clock's epoch for the system clock).
  // Callers treat 0 as "never", so a clock must not read 0.
  virtual int64_t NowNs() const = 0;

  // The process's steady clock; lives for the whole process.
  static const ISteadyClock& System();
};

}  // namespace Glasswing
