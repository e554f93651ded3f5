// The timecodes waiting for the hub's timecode sender: a FIFO of ready 10-byte kTimecode payloads
// that keeps the newest 32. The host's push thread posts one per frame; when the phone's connection
// is slow the oldest are dropped rather than letting the push thread wait.
//
// Not thread-safe: the hub guards it with its timecode mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/Timecode.h"

namespace Glasswing {

class TimecodeQueue {
 public:
  using Payload = std::array<uint8_t, kTimecodePayloadSize>;
  static constexpr size_t kCapacity = 32;

  // Appends, dropping the oldest payload when kCapacity are queued.
  void Push(const Payload& payload);
  // Everything queued, oldest first; the queue is empty afterwards.
  std::vector<Payload> TakeAll();
  void Clear() { queue_.clear(); }
  bool Empty() const { return queue_.empty(); }
  size_t Size() const { return queue_.size(); }

 private:
  std::deque<Payload> queue_;
};

}  // namespace Glasswing
