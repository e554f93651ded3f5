#include "transmit/PtsSmoother.h"

#include <algorithm>

namespace Glasswing {

uint64_t PtsSmoother::Next(uint64_t nowMicros, int32_t playMode, int64_t time,
                           int64_t ticksPerSecond) {
  const int64_t now = static_cast<int64_t>(nowMicros);
  int64_t candidate = now;
  if (playMode != kPlaying || time < 0 || ticksPerSecond < 1) {
    anchored_ = false;
  } else {
    const int64_t media = static_cast<int64_t>(static_cast<double>(time) * 1'000'000.0 /
                                               static_cast<double>(ticksPerSecond));
    const int64_t raw = now - media;
    if (!anchored_ || raw - offset_ > kReanchorMicros) {
      window_.clear();
      offset_ = raw;
      anchored_ = true;
    }
    while (!window_.empty() && window_.back().offset >= raw) {
      window_.pop_back();
    }
    window_.push_back(Sample{nowMicros, raw});
    while (!window_.empty() &&
           now - static_cast<int64_t>(window_.front().arrival) > kWindowMicros) {
      window_.pop_front();
    }
    // The sample just appended is never dropped, so the window is not empty.
    const int64_t floor = window_.front().offset;
    const int64_t elapsed = now - static_cast<int64_t>(lastArrival_);
    // The offset may creep up by 0.05 % of the elapsed time; when it lies below the window's
    // minimum it may rise faster (5 %) but not past that minimum.
    int64_t limit = offset_ + elapsed / 2000;
    if (limit < floor) {
      limit = std::min(offset_ + elapsed / 20, floor);
    }
    offset_ = std::min(limit, raw);
    lastArrival_ = nowMicros;
    candidate = offset_ + media;
  }
  uint64_t result;
  if (candidate > 0 && static_cast<uint64_t>(candidate) > lastOutput_) {
    result = static_cast<uint64_t>(candidate);
  } else {
    result = std::max(nowMicros, lastOutput_ + 1);
  }
  lastOutput_ = result;
  return result;
}

}  // namespace Glasswing
