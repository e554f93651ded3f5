/*
 * Stands in for the host's GPU device suite, with ordinary heap memory playing the part of device
 * memory. A call through the C table reaches a thunk tied to one slot, which finds the live object
 * there and forwards to the method of the same name. A failure set with FailCall is answered
 * before the device or frame is looked at. Devices, failures, allocations and counts share one
 * mutex, while facts about frames come from the FakePPixSuite given to the constructor.
 */
#include "premiere_sdk/testing/FakeGpuDeviceSuite.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "premiere_sdk/testing/ContextSlots.h"
#include "premiere_sdk/testing/FakePPixSuite.h"

namespace Glasswing {
namespace HostKit {
namespace {

using Slots = ContextSlots<FakeGpuDeviceSuite>;

// The slot index is a template argument because a lambda that becomes a plain function pointer can
// capture nothing. The initialisers are positional, so they must keep the field order of
// PrGpuDeviceSuite: acquire and release have the same signature, and swapping them would still
// compile.
template <size_t I>
struct GpuTable {
  static constexpr PrGpuDeviceSuite Make() {
    return PrGpuDeviceSuite{
        [](uint32_t version, uint32_t index, PrGpuDeviceInfo* out) -> prSuiteError {
          // An empty slot gives null, so a call made after the object has freed its slot answers
          // kPrSuiteErrorFail.
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->GetDeviceInfo(version, index, out) : kPrSuiteErrorFail;
        },
        [](uint32_t index) -> prSuiteError {
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->AcquireExclusiveDeviceAccess(index) : kPrSuiteErrorFail;
        },
        [](uint32_t index) -> prSuiteError {
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->ReleaseExclusiveDeviceAccess(index) : kPrSuiteErrorFail;
        },
        [](uint32_t index, size_t size, void** out) -> prSuiteError {
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->AllocateDeviceMemory(index, size, out) : kPrSuiteErrorFail;
        },
        [](uint32_t index, void* memory) -> prSuiteError {
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->FreeDeviceMemory(index, memory) : kPrSuiteErrorFail;
        },
        [](PPixHand frame, uint32_t* out) -> prSuiteError {
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->GetGpuPPixDeviceIndex(frame, out) : kPrSuiteErrorFail;
        },
        [](PPixHand frame, void** out) -> prSuiteError {
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->GetGpuPPixData(frame, out) : kPrSuiteErrorFail;
        },
        [](PPixHand frame, size_t* out) -> prSuiteError {
          FakeGpuDeviceSuite* s = Slots::At(I);
          return s ? s->GetGpuPPixSize(frame, out) : kPrSuiteErrorFail;
        },
    };
  }
};

// The tables have static storage, so a pointer from Suite() still points at a valid table after
// its object is destroyed.
constexpr std::array<PrGpuDeviceSuite, kContextSlotCount> kTables =
    SlotTables<PrGpuDeviceSuite, GpuTable>();

// Made-up handles: distinct, non-null, never dereferenced by anyone.
char gDeviceHandleTag;
char gQueueHandleTag;

}  // namespace

FakeGpuDeviceSuite::FakeGpuDeviceSuite(FakePPixSuite& frames)
    : slot_(Slots::Claim(this)), frames_(frames) {
  // Device 0 exists from the start, so calls for index 0 work without SetDevice.
  devices_[0] = DeviceState{};
}

FakeGpuDeviceSuite::~FakeGpuDeviceSuite() {
  Slots::Free(slot_, this);
  // Blocks the caller never gave back are released here.
  for (void* memory : allocations_) std::free(memory);
}

// Null when all 16 slots were taken at construction.
const PrGpuDeviceSuite* FakeGpuDeviceSuite::Suite() const {
  return slot_ < 0 ? nullptr : &kTables[static_cast<size_t>(slot_)];
}

void FakeGpuDeviceSuite::SetDevice(uint32_t index, const GpuDevice& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adds the device if the index is new. For a known index only the description is replaced, and
  // the held depth stays.
  devices_[index].device = device;
}

// The error persists until it is cleared with 0: after FailCall(Call::Allocate, -3),
// AllocateDeviceMemory keeps answering -3 to callers with a non-null out.
void FakeGpuDeviceSuite::FailCall(Call call, prSuiteError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error == 0) {
    failures_.erase(call);
  } else {
    failures_[call] = error;
  }
}

FakeGpuDeviceSuite::Counts FakeGpuDeviceSuite::GetCounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

int FakeGpuDeviceSuite::HeldDepth(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = devices_.find(index);
  return found == devices_.end() ? 0 : found->second.held;
}

// The caller must already hold mutex_, which is not recursive.
prSuiteError FakeGpuDeviceSuite::FailureLocked(Call call) const {
  const auto found = failures_.find(call);
  return found == failures_.end() ? kPrSuiteErrorNone : found->second;
}

prSuiteError FakeGpuDeviceSuite::GetDeviceInfo(uint32_t structVersion, uint32_t index,
                                               PrGpuDeviceInfo* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const prSuiteError error = FailureLocked(Call::DeviceInfo)) return error;
  if (!out || structVersion != kPrGpuDeviceInfoVersion) return kPrSuiteErrorInvalidParms;
  const auto found = devices_.find(index);
  if (found == devices_.end()) return kPrSuiteErrorNotFound;
  const GpuDevice& device = found->second.device;
  out->outDeviceFramework = device.framework;
  // A device described without handles gets the tag addresses, so success never yields a null
  // handle.
  out->outDeviceHandle = device.deviceHandle ? device.deviceHandle : &gDeviceHandleTag;
  out->outCommandQueueHandle = device.queueHandle ? device.queueHandle : &gQueueHandleTag;
  return kPrSuiteErrorNone;
}

prSuiteError FakeGpuDeviceSuite::AcquireExclusiveDeviceAccess(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const prSuiteError error = FailureLocked(Call::Acquire)) return error;
  const auto found = devices_.find(index);
  if (found == devices_.end()) return kPrSuiteErrorNotFound;
  // Nested acquires are counted, not blocked: two in a row leave held at 2 and raise maxHeldDepth
  // to at least 2.
  ++found->second.held;
  ++counts_.exclusiveAcquires;
  counts_.maxHeldDepth = std::max(counts_.maxHeldDepth, found->second.held);
  return kPrSuiteErrorNone;
}

prSuiteError FakeGpuDeviceSuite::ReleaseExclusiveDeviceAccess(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A programmed failure leaves the device held and is not counted as unbalanced.
  if (const prSuiteError error = FailureLocked(Call::Release)) return error;
  const auto found = devices_.find(index);
  if (found == devices_.end() || found->second.held <= 0) {
    ++counts_.unbalancedReleases;
    return kPrSuiteErrorInvalidParms;
  }
  --found->second.held;
  ++counts_.exclusiveReleases;
  return kPrSuiteErrorNone;
}

prSuiteError FakeGpuDeviceSuite::AllocateDeviceMemory(uint32_t index, size_t size, void** out) {
  if (!out) return kPrSuiteErrorInvalidParms;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (const prSuiteError error = FailureLocked(Call::Allocate)) return error;
  if (!devices_.count(index)) return kPrSuiteErrorNotFound;
  // malloc(0) may return null, which would read as out of memory, so an empty request takes one
  // byte.
  void* memory = std::malloc(size > 0 ? size : 1);
  if (!memory) return kPrSuiteErrorOutOfMemory;
  allocations_.insert(memory);
  ++counts_.allocations;
  ++counts_.outstandingAllocations;
  *out = memory;
  return kPrSuiteErrorNone;
}

prSuiteError FakeGpuDeviceSuite::FreeDeviceMemory(uint32_t index, void* memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const prSuiteError error = FailureLocked(Call::Free)) return error;
  // Erasing before freeing means a null, foreign or already freed pointer counts as a bad free and
  // never reaches std::free.
  if (!devices_.count(index) || allocations_.erase(memory) == 0) {
    ++counts_.badFrees;
    return kPrSuiteErrorInvalidParms;
  }
  std::free(memory);
  ++counts_.frees;
  --counts_.outstandingAllocations;
  return kPrSuiteErrorNone;
}

prSuiteError FakeGpuDeviceSuite::GetGpuPPixDeviceIndex(PPixHand frame, uint32_t* out) {
  {
    // The lock covers only the failure lookup, so mutex_ is not held while the frame suite is
    // called.
    std::lock_guard<std::mutex> lock(mutex_);
    if (const prSuiteError error = FailureLocked(Call::DeviceIndex)) return error;
  }
  FrameSpec spec;
  if (!out || !frames_.SpecOf(frame, spec)) return kPrSuiteErrorInvalidParms;
  if (!FakePPixSuite::IsGpuFormat(spec.format)) return kPrSuiteErrorNotSupported;
  *out = spec.gpuDeviceIndex;
  return kPrSuiteErrorNone;
}

// The address is not entered in allocations_, so handing it to FreeDeviceMemory counts as a bad
// free.
prSuiteError FakeGpuDeviceSuite::GetGpuPPixData(PPixHand frame, void** out) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const prSuiteError error = FailureLocked(Call::Data)) return error;
  }
  FrameSpec spec;
  if (!out || !frames_.SpecOf(frame, spec)) return kPrSuiteErrorInvalidParms;
  if (!FakePPixSuite::IsGpuFormat(spec.format)) return kPrSuiteErrorNotSupported;
  *out = frames_.Data(frame);
  return kPrSuiteErrorNone;
}

prSuiteError FakeGpuDeviceSuite::GetGpuPPixSize(PPixHand frame, size_t* out) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const prSuiteError error = FailureLocked(Call::Size)) return error;
  }
  FrameSpec spec;
  // An unknown handle is refused before the format is examined, because spec is only meaningful
  // once SpecOf succeeds.
  if (!out || !frames_.SpecOf(frame, spec)) return kPrSuiteErrorInvalidParms;
  if (!FakePPixSuite::IsGpuFormat(spec.format)) return kPrSuiteErrorNotSupported;
  *out = frames_.DataSize(frame);
  return kPrSuiteErrorNone;
}

}  // namespace HostKit
}  // namespace Glasswing
