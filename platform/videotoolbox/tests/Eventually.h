// Waiting in tests for what another thread (an encoder's callback, a decoder) does in its own time.
#pragma once

#include <chrono>
#include <thread>

namespace TestSupport {

// True once `holds` does, looking every millisecond for up to five seconds.
template <typename Holds>
bool Eventually(Holds holds) {
  for (int i = 0; i < 5000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return holds();
}

}  // namespace TestSupport
