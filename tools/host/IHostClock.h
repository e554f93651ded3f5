// The stand-in host's sense of time: when it is now and how it waits for a frame's due time.
// Injected so that tests play a sequence without waiting for it.
#pragma once

#include <cstdint>
#include <memory>

namespace Glasswing {
namespace StandInHost {

class IHostClock {
 public:
  virtual ~IHostClock() = default;
  // Nanoseconds on a monotonic scale.
  virtual int64_t NowNs() = 0;
  // Returns at or after deadlineNs (at once when it has passed).
  virtual void SleepUntilNs(int64_t deadlineNs) = 0;

  // The steady clock and real sleeps.
  static std::unique_ptr<IHostClock> CreateSteady();
};

}  // namespace StandInHost
}  // namespace Glasswing
