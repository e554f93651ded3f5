/*
 * Runs queued tasks on one worker: mutex_ guards the deque and both flags, wake_ rouses the worker
 * for a task or the stop, and idle_ releases Drain.
 */
#include "SerialQueue.h"

namespace Glasswing::Installer {

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::Async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    // Started under the lock, so two callers cannot both start a worker.
    if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  }
  wake_.notify_one();
}

void SerialQueue::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ covers a task already taken off the deque but still running. Calling Drain from a task
  // would wait for itself.
  idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void SerialQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and everything queued has run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    // Unlocked while the task runs, so a task may queue another.
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task's failure stays inside it; the queue goes on.
    }
    lock.lock();
    busy_ = false;
    if (tasks_.empty()) idle_.notify_all();
  }
}

}  // namespace Glasswing::Installer
