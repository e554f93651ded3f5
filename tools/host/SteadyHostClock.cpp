/*
 * Implements the host clock on std::chrono::steady_clock, so changing the system's time of day
 * does not move it.
 */
#include <chrono>
#include <thread>

#include "host/IHostClock.h"

namespace Glasswing {
namespace StandInHost {
namespace {

class SteadyHostClock final : public IHostClock {
 public:
  int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // deadlineNs must be on NowNs's scale: both count from the steady clock's own epoch.
  void SleepUntilNs(int64_t deadlineNs) override {
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs)));
  }
};

}  // namespace

std::unique_ptr<IHostClock> IHostClock::CreateSteady() {
  return std::make_unique<SteadyHostClock>();
}

}  // namespace StandInHost
}  // namespace Glasswing
