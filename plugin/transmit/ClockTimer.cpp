/*
 * Provides a stop signal that also interrupts sleep, and the steady-clock timer that sleeps on it.
 * The flag is written and tested under one mutex, so a stop raised between a waiter's test and its
 * sleep is not lost. SystemClockTimer hands its deadline to ClockStop::WaitUntil, and both count
 * from the steady clock's epoch.
 */
#include "transmit/ClockTimer.h"

namespace Glasswing {

void ClockStop::Signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

bool ClockStop::Signalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool ClockStop::WaitFor(std::chrono::nanoseconds timeout, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A true `ready` ends the wait too, but the result is then false unless a stop was signalled. It
  // runs with the mutex held, so it must not call back into this object.
  cv_.wait_for(lock, timeout, [&] { return signalled_ || (ready && ready()); });
  return signalled_;
}

bool ClockStop::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return signalled_; });
  return signalled_;
}

void ClockStop::Poke() {
  // Taking the mutex orders the caller's change before the waiter's next test of `ready`.
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

namespace {

class SystemClockTimer final : public IClockTimer {
 public:
  int64_t NowNs() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepUntil(int64_t deadlineNs, ClockStop& stop) override {
    stop.WaitUntil(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(deadlineNs))));
  }
};

}  // namespace

IClockTimer& IClockTimer::System() {
  static SystemClockTimer timer;
  return timer;
}

}  // namespace Glasswing
