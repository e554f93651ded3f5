// Serialises the host calls made through one host connection, so that the calls of a bridge
// dispatch (on the phone's control reader thread) and of the play/pause steps (on the main
// thread) never interleave.
//
// A host may carry a call made on another thread over to its main thread and wait for it there.
// A plain mutex held across such a call deadlocks as soon as the main thread wants the same mutex.
// So the main thread never waits here: when it finds the gate taken, its work is handed back to
// the main queue and runs once the holder lets go. Threads other than the main thread wait for
// their turn.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace Ctrl {

class HostCallGate {
 public:
  explicit HostCallGate(MainQueue::Queue& mainQueue) : mainQueue_(mainQueue) {}
  HostCallGate(const HostCallGate&) = delete;
  HostCallGate& operator=(const HostCallGate&) = delete;

  // Waits until the gate is free and takes it. Not on the main thread (see above).
  void Enter();
  // Main thread: takes the gate and answers true when it is free; otherwise queues retry to run
  // on the main queue once the gate is let go and answers false. Never waits.
  bool TryEnterOrDefer(MainQueue::Task retry);
  // Lets go; work deferred meanwhile goes to the main queue, in the order it came.
  void Leave();

 private:
  MainQueue::Queue& mainQueue_;
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  std::vector<MainQueue::Task> deferred_;
};

// Holds the gate for a scope (taken by Enter, or adopted after TryEnterOrDefer said true).
class GateHold {
 public:
  struct Adopt {};
  explicit GateHold(HostCallGate& gate) : gate_(gate) { gate_.Enter(); }
  GateHold(HostCallGate& gate, Adopt) : gate_(gate) {}
  ~GateHold() { gate_.Leave(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  HostCallGate& gate_;
};

}  // namespace Ctrl
}  // namespace Glasswing
