// "MediaCore GPU Device Suite" for tests and the stand-in host. Devices are records with made-up
// handles; a GPU frame is a FakePPixSuite frame in a GPU pixel format, its "device memory" the
// frame's own memory. Exclusive access is counted per device (with the deepest nesting seen),
// device memory is real heap memory counted until freed, and every call can be made to fail. Any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "premiere_sdk/GpuDeviceSuite.h"

namespace Glasswing {
namespace HostKit {

class FakePPixSuite;

struct GpuDevice {
  PrGpuDeviceFramework framework = 0;
  void* deviceHandle = nullptr;  // null: the suite hands out a made-up non-null handle
  void* queueHandle = nullptr;   // likewise
};

class FakeGpuDeviceSuite {
 public:
  enum class Call { DeviceInfo, Acquire, Release, Allocate, Free, DeviceIndex, Data, Size };

  // frames: where the GPU frames come from; it must outlive this suite. Device 0 exists from the
  // start (framework 0).
  explicit FakeGpuDeviceSuite(FakePPixSuite& frames);
  ~FakeGpuDeviceSuite();
  FakeGpuDeviceSuite(const FakeGpuDeviceSuite&) = delete;
  FakeGpuDeviceSuite& operator=(const FakeGpuDeviceSuite&) = delete;

  // The C table bound to this suite; null when every context slot is taken.
  const PrGpuDeviceSuite* Suite() const;

  void SetDevice(uint32_t index, const GpuDevice& device);
  // Non-zero: that call answers the error from now on; 0 clears it.
  void FailCall(Call call, prSuiteError error);

  struct Counts {
    int exclusiveAcquires = 0;
    int exclusiveReleases = 0;
    int unbalancedReleases = 0;
    int maxHeldDepth = 0;  // deepest nesting of exclusive access on any device
    int allocations = 0;
    int frees = 0;
    int badFrees = 0;
    int outstandingAllocations = 0;
  };
  Counts GetCounts() const;
  // Exclusive acquires of the device not yet released.
  int HeldDepth(uint32_t index) const;

  prSuiteError GetDeviceInfo(uint32_t structVersion, uint32_t index, PrGpuDeviceInfo* out);
  prSuiteError AcquireExclusiveDeviceAccess(uint32_t index);
  prSuiteError ReleaseExclusiveDeviceAccess(uint32_t index);
  prSuiteError AllocateDeviceMemory(uint32_t index, size_t size, void** out);
  prSuiteError FreeDeviceMemory(uint32_t index, void* memory);
  prSuiteError GetGpuPPixDeviceIndex(PPixHand frame, uint32_t* out);
  prSuiteError GetGpuPPixData(PPixHand frame, void** out);
  prSuiteError GetGpuPPixSize(PPixHand frame, size_t* out);

 private:
  struct DeviceState {
    GpuDevice device;
    int held = 0;
  };
  prSuiteError FailureLocked(Call call) const;

  int slot_ = -1;
  FakePPixSuite& frames_;
  mutable std::mutex mutex_;
  std::map<uint32_t, DeviceState> devices_;
  std::map<Call, prSuiteError> failures_;
  std::set<void*> allocations_;
  Counts counts_;
};

}  // namespace HostKit
}  // namespace Glasswing
