// A copy of the last video frame pushed, kept so that a phone gets a picture while the host is
// paused or idle: the copy is re-encoded as a keyframe on demand. The copy is rate-limited by a
// minimum interval unless forced, and a frame above 32 MiB is never copied.
//
// Threads: Offer and MarkNotLatest on the host's push thread; CopyOut, HasLatest and Release on the
// phone's control reader thread at the same time. The mutex guards the buffer and its fields and
// is a leaf: nothing else is locked while it is held. latest and the last copy time are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/Timecode.h"

namespace Glasswing {

class FrameCache {
 public:
  // height x row bytes above this is never copied (an 8K frame is four times as large).
  static constexpr int64_t kMaxBytes = 33'554'432;

  struct Frame {
    std::vector<uint8_t> pixels;  // height rows of rowBytes each, 32-bit BGRA
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    bool hasTimecode = false;
    Timecode timecode;
  };

  enum class Result {
    Refused,   // no pixels, a size <= 0, or rows shorter than 4 x width: nothing changed
    TooLarge,  // above kMaxBytes: not copied, the copy kept is no longer the latest
    Skipped,   // within the minimum interval: not copied, no longer the latest
    Copied,
  };

  // Copies the frame when forced, when nothing was copied yet or when minIntervalNs have passed
  // since the last copy.
  Result Offer(const uint8_t* pixels, int width, int height, int rowBytes, const Timecode* tc,
               bool force, int64_t minIntervalNs, int64_t nowNs);

  // A frame was pushed that is not copied (a GPU frame).
  void MarkNotLatest() { latest_.store(false); }

  // Valid, non-empty and the latest frame pushed.
  bool HasLatest() const;

  // Copies the kept frame into out (reusing its buffer). False when nothing is kept, or when
  // requireLatest and the kept frame is not the latest. wasLatest tells whether it was.
  bool CopyOut(bool requireLatest, Frame& out, bool& wasLatest) const;

  // Frees the pixels and forgets the frame; the last copy time stays.
  void Release();

  int64_t LastCopyNs() const { return lastCopyNs_.load(); }
  // The buffer's capacity, for the tests of its reuse.
  size_t CapacityBytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
  int rowBytes_ = 0;
  bool valid_ = false;
  bool hasTimecode_ = false;
  Timecode timecode_;

  std::atomic<bool> latest_{false};
  std::atomic<int64_t> lastCopyNs_{0};
};

}  // namespace Glasswing
