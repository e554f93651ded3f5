// What the playback clock's thread reads the time from and sleeps on. IClockTimer::System() is the
// steady clock and a condition-variable wait; tests hand the clock a timer they step by hand, so
// that no test sleeps to see a tick. The clock sleeps to absolute deadlines, so a timer that wakes
// late (as every real one does) delays one tick and never the ticks after it.
//
// ClockStop is one run's stop signal: the stopping thread signals it, the sleeping clock thread
// wakes at once. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Glasswing {

class ClockStop {
 public:
  void Signal();
  bool Signalled() const;
  // Waits up to `timeout` until signalled or until `ready` (tested under the lock) holds; returns
  // whether it was signalled.
  bool WaitFor(std::chrono::nanoseconds timeout, const std::function<bool()>& ready = {});
  // Waits until the steady clock reaches `deadline` or until signalled; returns whether it was
  // signalled.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Wakes a waiter so that it tests `ready` again (after the caller changed what it reads).
  void Poke();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

class IClockTimer {
 public:
  virtual ~IClockTimer() = default;
  // Steady nanoseconds.
  virtual int64_t NowNs() const = 0;
  // Blocks until NowNs() reaches deadlineNs or until `stop` is signalled, whichever comes first;
  // returns at once for a deadline already past.
  virtual void SleepUntil(int64_t deadlineNs, ClockStop& stop) = 0;

  // The steady clock; lives for the whole process.
  static IClockTimer& System();
};

}  // namespace Glasswing
