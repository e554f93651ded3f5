// Exclusive access to one of the host's GPU devices, through its GPU device suite, nested per
// thread: a second access to the same device on a thread that already holds it only counts, and
// the device goes back to the host when the outermost holder on that thread lets go.
//
// Threads: an access object belongs to the thread that acquires it; the nesting list is
// thread-local, so nothing is shared between threads.
#pragma once

#include <cstdint>

#include "premiere_sdk/GpuDeviceSuite.h"

namespace Glasswing {

class GpuDeviceAccess {
 public:
  GpuDeviceAccess(const PrGpuDeviceSuite* suite, uint32_t deviceIndex)
      : suite_(suite), deviceIndex_(deviceIndex) {}
  ~GpuDeviceAccess() { Release(); }
  GpuDeviceAccess(const GpuDeviceAccess&) = delete;
  GpuDeviceAccess& operator=(const GpuDeviceAccess&) = delete;

  // True when held (already, by nesting, or newly from the suite). A refusal of the suite leaves
  // it not held; Error() then tells the suite's answer.
  bool Acquire();
  // Nothing unless held. When this gives the device back to the suite, Error() tells the suite's
  // answer to that.
  void Release();
  bool Held() const { return held_; }
  prSuiteError Error() const { return error_; }

 private:
  const PrGpuDeviceSuite* const suite_;
  const uint32_t deviceIndex_;
  bool held_ = false;
  prSuiteError error_ = kPrSuiteErrorNone;
};

}  // namespace Glasswing
