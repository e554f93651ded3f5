/*
 * Repeats a callback by keeping one delayed task on a queue; each firing computes the next
 * deadline and arms the next task. The Timer owns the State and a waiting task refers to it
 * weakly, so destroying or invalidating the Timer makes that task do nothing.
 */
#include "appkit/Timer.h"

namespace AppKit {

struct Timer::State {
  MainQueue::Queue* queue = nullptr;
  MainQueue::Duration interval{0};
  MainQueue::Duration next{0};  // on the queue's clock
  std::function<void()> callback;
  bool valid = true;
};

namespace {

void Arm(const std::shared_ptr<Timer::State>& state) {
  const MainQueue::Duration now = state->queue->Clock()->Now();
  state->queue->PostAfter(state->next - now, [weak = std::weak_ptr<Timer::State>(state)] {
    const std::shared_ptr<Timer::State> s = weak.lock();
    if (!s || !s->valid) return;
    const std::function<void()> run = s->callback;  // the callback may destroy the timer
    run();
    if (!s->valid) return;
    const MainQueue::Duration at = s->queue->Clock()->Now();
    // With interval 10, deadline 20 and the callback done at 47, next steps through 30 and 40 to
    // 50, keeping the original phase.
    do {
      s->next += s->interval;
    } while (s->next <= at);
    Arm(s);
  });
}

}  // namespace

std::unique_ptr<Timer> Timer::ScheduleRepeating(MainQueue::Duration interval,
                                                std::function<void()> callback,
                                                MainQueue::Queue& queue) {
  auto state = std::make_shared<State>();
  state->queue = &queue;
  // At least one tick, since a zero or negative step would never carry next past the clock.
  state->interval = interval > MainQueue::Duration(0) ? interval : MainQueue::Duration(1);
  state->next = queue.Clock()->Now() + state->interval;
  state->callback = std::move(callback);
  Arm(state);
  return std::unique_ptr<Timer>(new Timer(state));
}

Timer::~Timer() { Invalidate(); }

void Timer::Invalidate() { state_->valid = false; }

bool Timer::Valid() const { return state_->valid; }

}  // namespace AppKit
