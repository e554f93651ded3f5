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
  cv_.wait_for(lock, timeout, [&] { return signalled_ || (ready && ready()); });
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
  void Sleep(int64_t periodNs, ClockStop& stop) override {
    stop.WaitFor(std::chrono::nanoseconds(periodNs));
  }
};

}  // namespace

IClockTimer& IClockTimer::System() {
  static SystemClockTimer timer;
  return timer;
}

}  // namespace Glasswing
