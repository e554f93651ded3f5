/*
 * Runs posted tasks on one bound thread, ordered by due time and then by posting order. Posting
 * stores the task and signals; RunDue, called directly or by Run, takes the due tasks out under
 * the mutex and runs them after letting it go. A thread must be bound first, or neither of them
 * runs anything. The signal is kept both as a flag with a condition variable and as a readable
 * event descriptor.
 */
#include "mainqueue/MainQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

namespace MainQueue {
namespace {

class Steady : public IClock {
 public:
  Duration Now() const override {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  bool RealTime() const override { return true; }
};

// A task that throws is logged and dropped, so the rest of its batch still runs.
void RunGuarded(Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main queue: a task threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main queue: a task threw\n");
  }
}

}  // namespace

std::shared_ptr<IClock> SteadyClock() {
  static const std::shared_ptr<IClock> clock = std::make_shared<Steady>();
  return clock;
}

Duration ManualClock::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

// Time never goes backwards: zero or negative steps are ignored. Advancing does not signal a
// queue, so one sleeping in Run needs a Wake to notice.
void ManualClock::Advance(Duration by) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (by > Duration::zero()) now_ += by;
}

// The descriptor must be non-blocking because DrainWake may read it while its count is zero. If
// eventfd fails, the queue still works through the condition variable.
Queue::Queue(std::shared_ptr<IClock> clock)
    : clock_(clock ? std::move(clock) : SteadyClock()),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Queue::~Queue() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void Queue::SetClock(std::shared_ptr<IClock> clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = clock ? std::move(clock) : SteadyClock();
  // A sleeping Run must work out its wait again with the new clock. Due times already stored are
  // not converted.
  SignalLocked();
}

std::shared_ptr<IClock> Queue::Clock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_;
}

void Queue::Post(Task task) { PostAfter(Duration::zero(), std::move(task)); }

void Queue::PostAfter(Duration delay, Task task) {
  if (!task) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const Duration due = clock_->Now() + std::max(delay, Duration::zero());
  // The sequence number keeps equal due times in posting order: two tasks due at 100 get keys
  // (100, 0) and (100, 1).
  tasks_.emplace(Key{due, nextSeq_++}, std::move(task));
  SignalLocked();
}

bool Queue::IsMainThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_ != std::thread::id() && owner_ == std::this_thread::get_id();
}

void Queue::BindToCurrentThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = std::this_thread::get_id();
}

void Queue::Unbind() {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = std::thread::id();
}

// The caller must hold mutex_. The descriptor is written only when the flag goes from clear to
// set, so a burst of posts costs one write.
void Queue::SignalLocked() {
  if (!signalled_ && wakeFd_ >= 0) {
    const uint64_t one = 1;
    // A full counter (never reached) or EAGAIN both leave the descriptor readable.
    (void)!write(wakeFd_, &one, sizeof one);
  }
  signalled_ = true;
  changed_.notify_all();
}

void Queue::DrainWake() {
  if (wakeFd_ < 0) return;
  uint64_t count = 0;
  while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void Queue::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  SignalLocked();
}

size_t Queue::RunDue() {
  std::vector<Task> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == std::thread::id() || owner_ != std::this_thread::get_id()) return 0;
    // Cleared before the tasks are collected and under the same lock, so a post that arrives later
    // signals afresh and is not lost.
    signalled_ = false;
    DrainWake();
    const Duration now = clock_->Now();
    // Only what was queued before this call: later posts wait for the next call.
    const uint64_t horizon = nextSeq_;
    for (auto it = tasks_.begin(); it != tasks_.end() && it->first.first <= now;) {
      if (it->first.second < horizon) {
        due.push_back(std::move(it->second));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The mutex is free here, so a task may post, quit or query the queue without deadlock.
  for (Task& task : due) RunGuarded(task);
  return due.size();
}

std::optional<Duration> Queue::TimeUntilNext() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tasks_.empty()) return std::nullopt;
  const Duration left = tasks_.begin()->first.first - clock_->Now();
  return std::max(left, Duration::zero());
}

bool Queue::Run() {
  if (!IsMainThread()) return false;
  for (;;) {
    RunDue();
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested after RunDue, so tasks already due get their turn first. Clearing the flag lets Run
    // be called again, and later tasks stay queued.
    if (quit_) {
      quit_ = false;
      return true;
    }
    // Something was signalled while tasks were running, so look again before sleeping.
    if (signalled_) continue;
    // With a manual clock, waiting in real time would not make a task due, so only a signal ends
    // the wait.
    if (tasks_.empty() || !clock_->RealTime()) {
      changed_.wait(lock, [&] { return signalled_ || quit_; });
    } else {
      const Duration left = tasks_.begin()->first.first - clock_->Now();
      if (left > Duration::zero()) {
        changed_.wait_for(lock, left, [&] { return signalled_ || quit_; });
      }
    }
  }
}

void Queue::Quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  SignalLocked();
}

size_t Queue::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

Queue& Main() {
  // Never deleted, so threads that still post while the process exits find a live queue.
  static Queue* const queue = new Queue();
  return *queue;
}

}  // namespace MainQueue
