// A repeating timer on the main queue. It fires first one interval after it is scheduled, then at
// every further multiple of the interval from that start (deadlines on the queue's clock, so late
// firings do not add up; a firing missed altogether is skipped, not made up). The callback may
// invalidate or destroy its own timer.
//
// Threads: schedule, invalidate and destroy on the main thread; the callback runs there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "mainqueue/MainQueue.h"

namespace AppKit {

class Timer {
 public:
  static std::unique_ptr<Timer> ScheduleRepeating(MainQueue::Duration interval,
                                                  std::function<void()> callback,
                                                  MainQueue::Queue& queue = MainQueue::Main());
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Invalidate();
  bool Valid() const;

  struct State;  // shared with the queued firing

 private:
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace AppKit
