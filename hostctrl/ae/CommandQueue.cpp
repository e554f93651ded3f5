/*
 * Passes opcodes from the pushing threads to the idle hook, with one mutex guarding the deque, the
 * drop count and the log flag together.
 */
#include "ae/CommandQueue.h"

#include "ae/AeLog.h"

namespace Glasswing {
namespace Ae {

bool CommandQueue::Push(GWCtrlOpcode op) {
  bool logOverflow = false;
  bool kept = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ops_.size() >= kCapacity) {
      ops_.pop_front();
      ++dropped_;
      kept = false;
      logOverflow = !overflowLogged_;
      overflowLogged_ = true;
    }
    ops_.push_back(op);
  }
  // Logged outside the lock, so a slow log call does not hold up Pop; the flag, set under the
  // lock, already picked the one pusher that logs.
  if (logOverflow) {
    GW_LOG_ERROR(AeLog(),
                 "ae: %zu opcodes queued and no idle call yet — dropping the oldest from now on",
                 kCapacity);
  }
  return kept;
}

std::optional<GWCtrlOpcode> CommandQueue::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ops_.empty()) {
    overflowLogged_ = false;
    return std::nullopt;
  }
  const GWCtrlOpcode op = ops_.front();
  ops_.pop_front();
  // Taking the last opcode counts as drained, without waiting for a Pop that finds nothing.
  if (ops_.empty()) overflowLogged_ = false;
  return op;
}

size_t CommandQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ops_.size();
}

size_t CommandQueue::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace Ae
}  // namespace Glasswing
