/*
 * Shares one exclusive device access among nested holders on a thread. The first Acquire asks the
 * suite and adds a thread-local entry with count 1; further objects for the same suite and device
 * only raise the count. Release lowers it, and whichever object brings it to 0 calls the suite, so
 * holders may let go in any order.
 */
#include "transmit/GpuDeviceAccess.h"

#include <algorithm>
#include <vector>

namespace Glasswing {
namespace {

struct HeldDevice {
  const PrGpuDeviceSuite* suite;
  uint32_t deviceIndex;
  int32_t count;
};

// The devices this thread holds, with how deeply each is nested.
thread_local std::vector<HeldDevice> tHeld;

std::vector<HeldDevice>::iterator Find(const PrGpuDeviceSuite* suite, uint32_t deviceIndex) {
  return std::find_if(tHeld.begin(), tHeld.end(), [&](const HeldDevice& d) {
    return d.suite == suite && d.deviceIndex == deviceIndex;
  });
}

}  // namespace

bool GpuDeviceAccess::Acquire() {
  // A repeated Acquire on the same object is not counted, so one Release undoes it.
  if (held_) return true;
  if (suite_ == nullptr) return false;
  const auto found = Find(suite_, deviceIndex_);
  if (found != tHeld.end()) {
    ++found->count;
    held_ = true;
    return true;
  }
  error_ = suite_->AcquireExclusiveDeviceAccess(deviceIndex_);
  if (error_ != kPrSuiteErrorNone) return false;
  tHeld.push_back({suite_, deviceIndex_, 1});
  held_ = true;
  return true;
}

void GpuDeviceAccess::Release() {
  if (!held_) return;
  held_ = false;
  const auto found = Find(suite_, deviceIndex_);
  if (found == tHeld.end()) return;
  if (--found->count == 0) {
    // erase invalidates found, so the suite call uses the object's own index.
    tHeld.erase(found);
    error_ = suite_->ReleaseExclusiveDeviceAccess(deviceIndex_);
  }
}

}  // namespace Glasswing
