// "Premiere PPix Suite" for tests and the stand-in host: frames with real pixel memory, bounds and
// row bytes, in any pixel format. It counts frames created, disposed and still live, pixel reads,
// and calls with handles it does not know (a second dispose, a stray pointer). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "premiere_sdk/PPixSuite.h"

namespace Glasswing {
namespace HostKit {

struct FrameSpec {
  int32_t width = 0;
  int32_t height = 0;
  // 0: the format's natural row (4 bytes a pixel for 8-bit BGRA, 16 for 32f, 8 for 16f).
  int32_t rowBytes = 0;
  PrPixelFormat format = kPrPixelFormatBgra8;
  // Where the bounds start; width and height are kept.
  int16_t left = 0;
  int16_t top = 0;
  // false: GetPixels answers success with a null address.
  bool withPixels = true;
  // Non-zero: that query answers the error (and leaves its out-value alone).
  prSuiteError boundsError = 0;
  prSuiteError rowBytesError = 0;
  prSuiteError formatError = 0;
  prSuiteError pixelsError = 0;
  // For GPU formats: the frame's device (FakeGpuDeviceSuite).
  uint32_t gpuDeviceIndex = 0;
};

class FakePPixSuite {
 public:
  FakePPixSuite();
  ~FakePPixSuite();
  FakePPixSuite(const FakePPixSuite&) = delete;
  FakePPixSuite& operator=(const FakePPixSuite&) = delete;

  // The C table bound to this suite; null when every context slot is taken.
  const PrPPixSuite* Suite() const;

  // A new live frame, its memory zeroed (height x row bytes); null when the size does not fit the
  // bounds (int16) or is not positive.
  PPixHand Create(const FrameSpec& spec);

  // The frame's memory (CPU pixels, or the "device" memory of a GPU frame); null for a handle
  // that is not live. Rows are RowBytes(handle) apart.
  uint8_t* Data(PPixHand handle) const;
  size_t DataSize(PPixHand handle) const;
  int32_t RowBytes(PPixHand handle) const;
  bool IsLive(PPixHand handle) const;
  // The spec a live frame was made with (false for other handles).
  bool SpecOf(PPixHand handle, FrameSpec& out) const;

  struct Counts {
    int created = 0;
    int disposed = 0;
    int live = 0;
    int badDisposes = 0;     // disposes of handles that are not live (twice, or never made here)
    int badHandleCalls = 0;  // queries with such handles
    int pixelReads = 0;      // successful GetPixels
  };
  Counts GetCounts() const;

  // The suite's operations, also reached through Suite().
  prSuiteError Dispose(PPixHand handle);
  prSuiteError GetPixels(PPixHand handle, PrPPixBufferAccess access, char** out);
  prSuiteError GetBounds(PPixHand handle, prRect* out);
  prSuiteError GetRowBytes(PPixHand handle, int32_t* out);
  prSuiteError GetPixelFormat(PPixHand handle, PrPixelFormat* out);

  // Bytes a pixel of format takes (4 for 8-bit BGRA and unknown formats).
  static int32_t BytesPerPixel(PrPixelFormat format);
  static bool IsGpuFormat(PrPixelFormat format);

 private:
  struct Frame;
  // Null (and the bad-handle count raised) for a handle that is not live.
  Frame* FindLocked(PPixHand handle) const;

  int slot_ = -1;
  mutable std::mutex mutex_;
  std::unordered_map<PPixHand, std::unique_ptr<Frame>> frames_;
  mutable Counts counts_;
};

}  // namespace HostKit
}  // namespace Glasswing
