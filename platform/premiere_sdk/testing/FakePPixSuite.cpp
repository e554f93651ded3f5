/*
 * Keeps live frames in a map from handle to owned frame, and answers the C suite's calls from that
 * map. A call through the table finds its suite by context slot and forwards to the method of the
 * same purpose, so direct calls and table calls share one state. One mutex guards the map and the
 * counters. Create puts a frame in and Dispose takes it out; between the two its handle and its
 * memory keep their addresses.
 */
#include "premiere_sdk/testing/FakePPixSuite.h"

#include <array>
#include <limits>
#include <vector>

#include "premiere_sdk/testing/ContextSlots.h"

namespace Glasswing {
namespace HostKit {

// A handle points at the frame's first member; that member points back at the frame, so *handle
// is never null for a live frame, as a host's handles are not.
struct FakePPixSuite::Frame {
  PPix* self = nullptr;
  FrameSpec spec;
  int32_t rowBytes = 0;
  std::vector<uint8_t> data;
};

namespace {

using Slots = ContextSlots<FakePPixSuite>;

template <size_t I>
struct PPixTable {
  static constexpr PrPPixSuite Make() {
    return PrPPixSuite{
        [](PPixHand h) -> prSuiteError {
          FakePPixSuite* s = Slots::At(I);
          return s ? s->Dispose(h) : kPrSuiteErrorFail;
        },
        [](PPixHand h, PrPPixBufferAccess access, char** out) -> prSuiteError {
          FakePPixSuite* s = Slots::At(I);
          return s ? s->GetPixels(h, access, out) : kPrSuiteErrorFail;
        },
        [](PPixHand h, prRect* out) -> prSuiteError {
          FakePPixSuite* s = Slots::At(I);
          return s ? s->GetBounds(h, out) : kPrSuiteErrorFail;
        },
        [](PPixHand h, int32_t* out) -> prSuiteError {
          FakePPixSuite* s = Slots::At(I);
          return s ? s->GetRowBytes(h, out) : kPrSuiteErrorFail;
        },
        [](PPixHand h, PrPixelFormat* out) -> prSuiteError {
          FakePPixSuite* s = Slots::At(I);
          return s ? s->GetPixelFormat(h, out) : kPrSuiteErrorFail;
        },
    };
  }
};

constexpr std::array<PrPPixSuite, kContextSlotCount> kTables = SlotTables<PrPPixSuite, PPixTable>();

}  // namespace

FakePPixSuite::FakePPixSuite() : slot_(Slots::Claim(this)) {}

FakePPixSuite::~FakePPixSuite() { Slots::Free(slot_, this); }

const PrPPixSuite* FakePPixSuite::Suite() const {
  return slot_ < 0 ? nullptr : &kTables[static_cast<size_t>(slot_)];
}

int32_t FakePPixSuite::BytesPerPixel(PrPixelFormat format) {
  switch (format) {
    case kPrPixelFormatGpuBgra32f:
      return 16;
    case kPrPixelFormatGpuBgra16f:
      return 8;
    default:
      return 4;
  }
}

bool FakePPixSuite::IsGpuFormat(PrPixelFormat format) {
  return format == kPrPixelFormatGpuBgra32f || format == kPrPixelFormatGpuBgra16f;
}

PPixHand FakePPixSuite::Create(const FrameSpec& spec) {
  constexpr int32_t kMaxEdge = std::numeric_limits<int16_t>::max();
  if (spec.width <= 0 || spec.height <= 0 || spec.left < 0 || spec.top < 0) return nullptr;
  // Subtracting from the limit avoids the int32 overflow that width + left could cause for a huge
  // width. With left = 100 the widest frame accepted is 32667, which puts the right edge at
  // exactly 32767.
  if (spec.width > kMaxEdge - spec.left || spec.height > kMaxEdge - spec.top) return nullptr;
  // A zero or negative rowBytes selects the natural row: 1920 pixels of 32f give 1920 * 16 = 30720
  // bytes. A positive value is taken as given, so tests can make padded rows.
  const int32_t rowBytes =
      spec.rowBytes > 0 ? spec.rowBytes : spec.width * BytesPerPixel(spec.format);
  auto frame = std::make_unique<Frame>();
  frame->spec = spec;
  frame->rowBytes = rowBytes;
  frame->data.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(spec.height), 0);
  frame->self = reinterpret_cast<PPix*>(frame.get());
  // The handle points into the heap frame, not at the unique_ptr, so moving ownership into the map
  // below leaves it valid.
  PPixHand handle = &frame->self;
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.emplace(handle, std::move(frame));
  ++counts_.created;
  ++counts_.live;
  return handle;
}

// The caller must hold mutex_ and use the result only while holding it, since a Dispose on another
// thread may free the frame afterwards. The method is const yet raises a counter, which is why
// counts_ is mutable.
FakePPixSuite::Frame* FakePPixSuite::FindLocked(PPixHand handle) const {
  const auto found = frames_.find(handle);
  if (found == frames_.end()) {
    ++counts_.badHandleCalls;
    return nullptr;
  }
  return found->second.get();
}

// This and the other inspection helpers search the map directly instead of through FindLocked, so
// a test probing a dead handle does not raise badHandleCalls. The returned address outlives the
// lock and holds until the frame is disposed.
uint8_t* FakePPixSuite::Data(PPixHand handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = frames_.find(handle);
  return found == frames_.end() ? nullptr : found->second->data.data();
}

size_t FakePPixSuite::DataSize(PPixHand handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = frames_.find(handle);
  return found == frames_.end() ? 0 : found->second->data.size();
}

int32_t FakePPixSuite::RowBytes(PPixHand handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = frames_.find(handle);
  return found == frames_.end() ? 0 : found->second->rowBytes;
}

bool FakePPixSuite::IsLive(PPixHand handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.count(handle) != 0;
}

bool FakePPixSuite::SpecOf(PPixHand handle, FrameSpec& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = frames_.find(handle);
  if (found == frames_.end()) return false;
  out = found->second->spec;
  return true;
}

FakePPixSuite::Counts FakePPixSuite::GetCounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

prSuiteError FakePPixSuite::Dispose(PPixHand handle) {
  // Declared before the lock because locals are destroyed in reverse order; swapping the two lines
  // would free the pixel memory with the mutex held.
  std::unique_ptr<Frame> gone;  // freed after the lock is dropped
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = frames_.find(handle);
  if (found == frames_.end()) {
    ++counts_.badDisposes;
    return kPrSuiteErrorInvalidParms;
  }
  gone = std::move(found->second);
  frames_.erase(found);
  ++counts_.disposed;
  --counts_.live;
  return kPrSuiteErrorNone;
}

// The access mode is ignored. Once out is known to be non-null it is cleared before any other
// check, so later failures leave null there, unlike the other queries, which leave their out-value
// alone. The frame's own pixelsError is tested before the GPU format and so wins over
// kPrSuiteErrorNotSupported.
prSuiteError FakePPixSuite::GetPixels(PPixHand handle, PrPPixBufferAccess, char** out) {
  if (!out) return kPrSuiteErrorInvalidParms;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  Frame* frame = FindLocked(handle);
  if (!frame) return kPrSuiteErrorInvalidParms;
  if (frame->spec.pixelsError != 0) return frame->spec.pixelsError;
  if (IsGpuFormat(frame->spec.format)) return kPrSuiteErrorNotSupported;
  ++counts_.pixelReads;
  if (frame->spec.withPixels) *out = reinterpret_cast<char*>(frame->data.data());
  return kPrSuiteErrorNone;
}

prSuiteError FakePPixSuite::GetBounds(PPixHand handle, prRect* out) {
  if (!out) return kPrSuiteErrorInvalidParms;
  std::lock_guard<std::mutex> lock(mutex_);
  Frame* frame = FindLocked(handle);
  if (!frame) return kPrSuiteErrorInvalidParms;
  if (frame->spec.boundsError != 0) return frame->spec.boundsError;
  out->left = frame->spec.left;
  out->top = frame->spec.top;
  // The narrowing cannot wrap, because Create refused frames whose edges pass 32767.
  out->right = static_cast<int16_t>(frame->spec.left + frame->spec.width);
  out->bottom = static_cast<int16_t>(frame->spec.top + frame->spec.height);
  return kPrSuiteErrorNone;
}

prSuiteError FakePPixSuite::GetRowBytes(PPixHand handle, int32_t* out) {
  if (!out) return kPrSuiteErrorInvalidParms;
  std::lock_guard<std::mutex> lock(mutex_);
  Frame* frame = FindLocked(handle);
  if (!frame) return kPrSuiteErrorInvalidParms;
  if (frame->spec.rowBytesError != 0) return frame->spec.rowBytesError;
  *out = frame->rowBytes;
  return kPrSuiteErrorNone;
}

prSuiteError FakePPixSuite::GetPixelFormat(PPixHand handle, PrPixelFormat* out) {
  if (!out) return kPrSuiteErrorInvalidParms;
  std::lock_guard<std::mutex> lock(mutex_);
  Frame* frame = FindLocked(handle);
  if (!frame) return kPrSuiteErrorInvalidParms;
  if (frame->spec.formatError != 0) return frame->spec.formatError;
  *out = frame->spec.format;
  return kPrSuiteErrorNone;
}

}  // namespace HostKit
}  // namespace Glasswing
