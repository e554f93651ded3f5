// "Premiere Time Suite" for tests and the stand-in host: 254,016,000,000 ticks per second unless a
// test sets another value or an error. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "premiere_sdk/TimeSuite.h"

namespace Glasswing {
namespace HostKit {

class FakeTimeSuite {
 public:
  FakeTimeSuite();
  ~FakeTimeSuite();
  FakeTimeSuite(const FakeTimeSuite&) = delete;
  FakeTimeSuite& operator=(const FakeTimeSuite&) = delete;

  // The C table bound to this suite; null when every context slot is taken.
  const PrTimeSuite* Suite() const;

  // Any value, zero and negative ones included, is handed out as it is.
  void SetTicksPerSecond(PrTime ticks) { ticksPerSecond_.store(ticks); }
  // Non-zero: GetTicksPerSecond answers that error and leaves its out-value alone.
  void FailWith(prSuiteError error) { error_.store(error); }
  int Calls() const { return calls_.load(); }

  prSuiteError GetTicksPerSecond(PrTime* out);

 private:
  int slot_ = -1;
  std::atomic<PrTime> ticksPerSecond_{kPrDefaultTicksPerSecond};
  std::atomic<prSuiteError> error_{0};
  std::atomic<int> calls_{0};
};

}  // namespace HostKit
}  // namespace Glasswing
