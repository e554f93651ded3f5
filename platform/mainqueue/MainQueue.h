// Stand-in for the system's main dispatch queue: one serial queue per process whose tasks run on
// the process's main thread, in order, one at a time.
//
// Any thread may post a task, now or after a delay. The thread that owns the queue (the main
// thread) runs it, either in the queue's own loop (Run) or from any other event loop that pumps it:
//
//   - WakeDescriptor() becomes readable when a post may have made work due sooner;
//   - TimeUntilNext() says when the next task is due (zero: now; empty: nothing queued);
//   - RunDue() runs every task that is due, then returns (it clears the wake-up).
//
// A GLib main loop, for instance, serves it with a source that watches the descriptor, uses
// TimeUntilNext() as its timeout and calls RunDue() when dispatched.
//
// Delays are measured on the queue's clock: the steady clock, or in tests a ManualClock whose
// virtual time only moves when the test advances it (then the test pumps with RunDue).
//
// Order: a task runs once its due time has come; due tasks run by due time, then in posting order.
// A task posted while RunDue runs waits for the next RunDue, so a task that posts itself again
// cannot keep the loop from returning.
//
// Main() is the process's queue: this library is shared, so every module loaded into the process
// (the host program and each plug-in) reaches the same one. Other Queue objects are private queues
// for tests.
//
// Threads: Post, PostAfter, IsMainThread, Quit, Wake, Pending and TimeUntilNext from any thread;
// RunDue and Run on the owning thread only (they refuse elsewhere). A task's exception is caught
// and reported on standard error; the queue goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace MainQueue {

using Duration = std::chrono::nanoseconds;
using Task = std::function<void()>;

// Time as the queue sees it: a monotonic reading from an arbitrary zero.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual Duration Now() const = 0;
  // True when the reading follows real time, so that a loop may sleep until a deadline; false
  // for virtual time, which moves only when someone moves it (and then calls Wake).
  virtual bool RealTime() const = 0;
};

// The steady clock.
std::shared_ptr<IClock> SteadyClock();

// Virtual time for tests: starts at zero and moves only by Advance. Any thread.
class ManualClock : public IClock {
 public:
  Duration Now() const override;
  bool RealTime() const override { return false; }
  void Advance(Duration by);

 private:
  mutable std::mutex mutex_;
  Duration now_{0};
};

class Queue {
 public:
  explicit Queue(std::shared_ptr<IClock> clock = SteadyClock());
  // Tasks still queued are destroyed without running.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Replaces the clock; deadlines already queued keep their readings on the old one, so set it
  // before anything is posted after a delay.
  void SetClock(std::shared_ptr<IClock> clock);
  std::shared_ptr<IClock> Clock() const;

  void Post(Task task);
  // Runs the task once delay has passed on the queue's clock (a negative delay counts as zero).
  void PostAfter(Duration delay, Task task);

  // True on the thread that owns the queue.
  bool IsMainThread() const;

  // The calling thread becomes the owner (the previous owner, if any, no longer is).
  void BindToCurrentThread();
  // No thread owns the queue any more; queued tasks stay queued.
  void Unbind();

  // Runs the tasks due now; returns how many ran. 0 (and nothing runs) off the owning thread.
  size_t RunDue();

  // Time until the earliest queued task is due (zero when one is due); empty when none is queued.
  std::optional<Duration> TimeUntilNext() const;

  // Readable while a post (or Wake, or Quit) has not been answered by RunDue. -1 when no
  // descriptor could be made; the loop then falls back to waiting on a condition variable.
  int WakeDescriptor() const { return wakeFd_; }
  // Makes the descriptor readable and wakes Run, e.g. after a ManualClock moved.
  void Wake();

  // The owner's own loop: runs due tasks and sleeps until the next deadline or a post, until Quit
  // is called (from a task or any thread). Returns false at once off the owning thread.
  bool Run();
  // Ends Run once the task in progress returns. A later Run runs again.
  void Quit();

  size_t Pending() const;

 private:
  using Key = std::pair<Duration, uint64_t>;  // due time, posting order

  void SignalLocked();
  void DrainWake();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<IClock> clock_;
  std::map<Key, Task> tasks_;
  uint64_t nextSeq_ = 0;
  bool signalled_ = false;
  bool quit_ = false;
  std::thread::id owner_;
  int wakeFd_ = -1;
};

// The process's main queue. Built on first use and never destroyed, so that a task or a module's
// static destructor may still post at exit (the task then never runs).
Queue& Main();

}  // namespace MainQueue
