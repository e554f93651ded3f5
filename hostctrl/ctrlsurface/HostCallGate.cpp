/*
 * Ownership of the gate is the held_ flag, with mutex_ locked just long enough to change it and
 * not across the host call itself.
 */
#include "ctrlsurface/HostCallGate.h"

namespace Glasswing {
namespace Ctrl {

void HostCallGate::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return !held_; });
  held_ = true;
}

bool HostCallGate::TryEnterOrDefer(MainQueue::Task retry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_) {
    held_ = true;
    return true;
  }
  // Queued under the same lock as the held_ check, so Leave cannot slip in between and strand the
  // retry.
  deferred_.push_back(std::move(retry));
  return false;
}

void HostCallGate::Leave() {
  std::vector<MainQueue::Task> deferred;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    deferred.swap(deferred_);
  }
  freed_.notify_one();
  for (MainQueue::Task& task : deferred) mainQueue_.Post(std::move(task));
}

}  // namespace Ctrl
}  // namespace Glasswing
