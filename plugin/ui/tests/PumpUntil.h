// Running the process's main queue in the screen tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "mainqueue/MainQueue.h"

namespace Glasswing::Testing {

// Runs the main queue on this thread, as the host's main thread does (the screen output takes
// GTK's events from it), until done holds, for at most limit.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MainQueue::Main().RunDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace Glasswing::Testing
