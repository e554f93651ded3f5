#include "phone/ComputerClock.h"

#include <algorithm>
#include <limits>

namespace Glasswing::Phone {

std::optional<EpochEstimate> EstimateEpoch(const std::vector<PingSample>& samples) {
  if (samples.empty()) return std::nullopt;
  int64_t lo = std::numeric_limits<int64_t>::min();
  int64_t hi = std::numeric_limits<int64_t>::max();
  for (const PingSample& s : samples) {
    if (s.computerSentUs < s.computerReceivedUs || s.receivedMicros < s.sentMicros) return std::nullopt;
    lo = std::max(lo, s.sentMicros - static_cast<int64_t>(s.computerReceivedUs));
    hi = std::min(hi, s.receivedMicros - static_cast<int64_t>(s.computerSentUs));
  }
  if (lo > hi) return std::nullopt;
  EpochEstimate e;
  e.epochMicros = lo + (hi - lo) / 2;
  e.uncertaintyMicros = (hi - lo + 1) / 2;
  e.samples = static_cast<int>(samples.size());
  return e;
}

int64_t PushToArrivalMicros(int64_t epochMicros, uint32_t pts, int64_t arrivalMicros) {
  const auto sinceEpoch = static_cast<uint32_t>(static_cast<uint64_t>(arrivalMicros - epochMicros));
  return static_cast<int32_t>(sinceEpoch - pts);
}

}  // namespace Glasswing::Phone
