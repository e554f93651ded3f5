/*
 * Places the computer's media epoch on the phone's steady clock, either by intersecting ping
 * brackets or by subtracting pts from host_us in log lines. The resulting epoch can go to
 * PushToArrivalMicros, which turns a frame's pts and arrival into a delay. No state is kept
 * between calls.
 */
#include "phone/ComputerClock.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace Glasswing::Phone {

std::optional<EpochEstimate> EstimateEpoch(const std::vector<PingSample>& samples) {
  if (samples.empty()) return std::nullopt;
  int64_t lo = std::numeric_limits<int64_t>::min();
  int64_t hi = std::numeric_limits<int64_t>::max();
  for (const PingSample& s : samples) {
    // One sample whose clock runs backwards voids the whole estimate, not just that sample.
    if (s.computerSentUs < s.computerReceivedUs || s.receivedMicros < s.sentMicros)
      return std::nullopt;
    lo = std::max(lo, s.sentMicros - static_cast<int64_t>(s.computerReceivedUs));
    hi = std::min(hi, s.receivedMicros - static_cast<int64_t>(s.computerSentUs));
  }
  if (lo > hi) return std::nullopt;
  EpochEstimate e;
  e.epochMicros = lo + (hi - lo) / 2;
  // Rounded up so the bracket's far end stays covered: lo=800 and hi=1101 give epoch 950 and
  // uncertainty 151.
  e.uncertaintyMicros = (hi - lo + 1) / 2;
  e.samples = static_cast<int>(samples.size());
  return e;
}

namespace {

// The decimal number after `key` in `line`, from `from` on.
std::optional<uint64_t> NumberAfter(const std::string& line, const char* key, size_t from) {
  const size_t at = line.find(key, from);
  if (at == std::string::npos) return std::nullopt;
  const char* start = line.c_str() + at + std::char_traits<char>::length(key);
  char* end = nullptr;
  const unsigned long long v = std::strtoull(start, &end, 10);
  if (end == start) return std::nullopt;
  return v;
}

}  // namespace

std::optional<EpochEstimate> EpochFromDiagnosticsLog(const std::string& path) {
  std::ifstream in(path);
  std::optional<EpochEstimate> found;
  std::string line;
  constexpr const char* kMarker = "[screen-host] stage=input ";
  while (std::getline(in, line)) {
    const size_t at = line.find(kMarker);
    if (at == std::string::npos) continue;
    // Searching from the marker on ignores the same keys earlier in the line.
    const auto pts = NumberAfter(line, " pts=", at);
    const auto hostUs = NumberAfter(line, " host_us=", at);
    if (!pts || !hostUs || *pts > UINT32_MAX) continue;
    const int64_t epoch = static_cast<int64_t>(*hostUs) - static_cast<int64_t>(*pts);
    if (!found) {
      found = EpochEstimate{epoch, 0, 1};
    } else if ((static_cast<uint64_t>(epoch - found->epochMicros) & 0xFFFFFFFFu) == 0) {
      ++found->samples;  // the same epoch (the 32-bit pts may have wrapped)
    } else {
      return std::nullopt;
    }
  }
  return found;
}

int64_t PushToArrivalMicros(int64_t epochMicros, uint32_t pts, int64_t arrivalMicros) {
  const auto sinceEpoch = static_cast<uint32_t>(static_cast<uint64_t>(arrivalMicros - epochMicros));
  // Unsigned subtraction survives the wrap: 704 µs since the epoch minus a pts of 4294967000 gives
  // 1000. The signed cast makes a push later than the arrival negative.
  return static_cast<int32_t>(sinceEpoch - pts);
}

}  // namespace Glasswing::Phone
