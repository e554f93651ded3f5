// A clock timer the test steps by hand: the clock thread's sleep ends only when the test has moved
// the time to its deadline or past it (or the run is stopped). The test waits for the thread to be
// asleep before it moves the time, so every tick is deterministic.
//
// The timer keeps the deadline each sleep asked for, and it can wake the clock thread late, as a
// loaded machine does: WakeLate moves the time to the deadline plus a lateness, and RunFree lets a
// number of sleeps end at once, each at its deadline plus the lateness a function gives. A clock
// that slept "one period from now" instead of to its deadline would drift by every lateness, and
// the times the ticks report show it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "transmit/ClockTimer.h"

namespace Glasswing::Testing {

class FakeClockTimer final : public IClockTimer {
 public:
  static constexpr std::chrono::seconds kWait{5};
  // The lateness of the i-th free-running wake-up (i counts from 0).
  using Lateness = std::function<int64_t(int64_t i)>;

  explicit FakeClockTimer(int64_t startNs = 5'000'000'000) : now_(startNs) {}

  int64_t NowNs() const override { return now_.load(); }

  void SleepUntil(int64_t deadlineNs, ClockStop& stop) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeper_ = &stop;
      deadline_ = deadlineNs;
      ++sleeps_;
      if (freeWakes_ > 0) {
        --freeWakes_;
        const int64_t late = lateness_ ? lateness_(freeIndex_) : 0;
        ++freeIndex_;
        if (now_.load() < deadlineNs + late) now_.store(deadlineNs + late);
        sleeper_ = nullptr;
        cv_.notify_all();
        return;
      }
    }
    cv_.notify_all();
    while (!stop.WaitFor(kWait, [&] { return now_.load() >= deadlineNs; })) {
      if (now_.load() >= deadlineNs) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sleeper_ = nullptr;
  }

  void Advance(int64_t ns) {
    now_.fetch_add(ns);
    std::lock_guard<std::mutex> lock(mutex_);
    if (sleeper_ != nullptr) sleeper_->Poke();
  }

  // Wakes the sleeping clock thread lateNs after the deadline it asked for (call it once the
  // thread sleeps; see WaitForSleeps). Time never runs backwards: a deadline already behind the
  // time wakes at once.
  void WakeLate(int64_t lateNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (now_.load() < deadline_ + lateNs) now_.store(deadline_ + lateNs);
    if (sleeper_ != nullptr) sleeper_->Poke();
  }

  // The next `wakes` sleeps end at once, at their deadlines plus lateness(i); the sleeps after them
  // wait for the test again. Call it before the clock starts, or while its thread sleeps and then
  // WakeLate it.
  void RunFree(int64_t wakes, Lateness lateness) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeWakes_ = wakes;
    freeIndex_ = 0;
    lateness_ = std::move(lateness);
  }

  // True once the clock thread has begun its n-th sleep (counted over the timer's life).
  bool WaitForSleeps(int64_t n, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleeps_ >= n; });
  }
  int64_t Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  // The deadline of the latest sleep.
  int64_t Deadline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deadline_;
  }

 private:
  std::atomic<int64_t> now_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  ClockStop* sleeper_ = nullptr;
  int64_t deadline_ = 0;
  int64_t sleeps_ = 0;
  int64_t freeWakes_ = 0;
  int64_t freeIndex_ = 0;
  Lateness lateness_;
};

}  // namespace Glasswing::Testing
