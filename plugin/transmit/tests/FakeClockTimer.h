// A clock timer the test steps by hand: the clock thread's sleep ends only when the test has moved
// the time past its deadline (or the run is stopped). The test waits for the thread to be asleep
// before it moves the time, so every tick is deterministic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "transmit/ClockTimer.h"

namespace Glasswing::Testing {

class FakeClockTimer final : public IClockTimer {
 public:
  static constexpr std::chrono::seconds kWait{5};

  explicit FakeClockTimer(int64_t startNs = 5'000'000'000) : now_(startNs) {}

  int64_t NowNs() const override { return now_.load(); }

  void Sleep(int64_t periodNs, ClockStop& stop) override {
    const int64_t deadline = now_.load() + periodNs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeper_ = &stop;
      ++sleeps_;
    }
    cv_.notify_all();
    while (!stop.WaitFor(kWait, [&] { return now_.load() >= deadline; })) {
      if (now_.load() >= deadline) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sleeper_ = nullptr;
  }

  void Advance(int64_t ns) {
    now_.fetch_add(ns);
    std::lock_guard<std::mutex> lock(mutex_);
    if (sleeper_ != nullptr) sleeper_->Poke();
  }

  // True once the clock thread has begun its n-th sleep (counted over the timer's life).
  bool WaitForSleeps(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return sleeps_ >= n; });
  }
  int Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  std::atomic<int64_t> now_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  ClockStop* sleeper_ = nullptr;
  int sleeps_ = 0;
};

}  // namespace Glasswing::Testing
