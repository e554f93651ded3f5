#include "transmit/SteadyClock.h"

#include <chrono>

namespace Glasswing {
namespace {

class SystemSteadyClock final : public ISteadyClock {
 public:
  int64_t NowNs() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

const ISteadyClock& ISteadyClock::System() {
  // Never destroyed: instances may still read it during static destruction.
  static const SystemSteadyClock* clock = new SystemSteadyClock();
  return *clock;
}

}  // namespace Glasswing
