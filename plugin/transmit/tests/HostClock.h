// The host's side of the playback clock: records the ticks the clock callback is given and can run
// a piece of the test inside the callback, on the clock thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "premiere_sdk/TransmitSdk.h"

namespace Glasswing::Testing {

struct HostClock {
  std::mutex mutex;
  std::vector<int64_t> ticks;
  std::function<void()> inside;  // runs inside the callback, on the clock thread
  static void Callback(void* context, PrTime ticks) {
    auto* self = static_cast<HostClock*>(context);
    std::function<void()> inside;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->ticks.push_back(ticks);
      inside = self->inside;
    }
    if (inside) inside();
  }
  std::vector<int64_t> Ticks() {
    std::lock_guard<std::mutex> lock(mutex);
    return ticks;
  }
  // The clock the host hands to the instance's start of playback.
  tmPlaybackClock Clock(tmPlayMode mode = tmPlayMode_Playing) {
    return tmPlaybackClock{&HostClock::Callback, this, mode};
  }
};

}  // namespace Glasswing::Testing
