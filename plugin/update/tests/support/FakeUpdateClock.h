// An update clock that moves only when a test says so. WaitUntil counts the waits the worker
// enters, so a test can tell when the worker has finished a pass and sleeps again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "update/UpdateCheck.h"

namespace Glasswing::Testing {

class FakeUpdateClock final : public UpdateClock {
 public:
  explicit FakeUpdateClock(int64_t unixSeconds) : unix_(unixSeconds) {}

  int64_t UnixSeconds() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return unix_ + std::chrono::duration_cast<std::chrono::seconds>(offset_).count();
  }
  SteadyPoint Steady() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return SteadyPoint{} + std::chrono::hours(1000) + offset_;
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyPoint deadline, const std::function<bool()>& stopped) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++waits_;
    }
    changed_.notify_all();
    // Polls the fake time: Advance cannot reach the checker's own condition variable.
    while (!stopped() && Steady() < deadline) cv.wait_for(lock, std::chrono::milliseconds(2));
  }

  void Advance(std::chrono::steady_clock::duration by) {
    std::lock_guard<std::mutex> lock(mutex_);
    offset_ += by;
  }
  // Moves the wall clock only (a clock set back or forward).
  void SetUnix(int64_t unixSeconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    unix_ = unixSeconds - std::chrono::duration_cast<std::chrono::seconds>(offset_).count();
  }
  // Blocks (at most a minute of real time) until the worker has entered n waits in all.
  bool AwaitWaits(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waits_ >= n; });
  }
  int Waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t unix_;
  std::chrono::steady_clock::duration offset_{};
  int waits_ = 0;
};

}  // namespace Glasswing::Testing
