/*
 * A full queue loses its front before the append, so the deque stays bounded and in push order.
 */
#include "transmit/TimecodeQueue.h"

namespace Glasswing {

void TimecodeQueue::Push(const Payload& payload) {
  if (queue_.size() >= kCapacity) queue_.pop_front();
  queue_.push_back(payload);
}

std::vector<TimecodeQueue::Payload> TimecodeQueue::TakeAll() {
  std::vector<Payload> out(queue_.begin(), queue_.end());
  queue_.clear();
  return out;
}

}  // namespace Glasswing
