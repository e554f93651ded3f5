/*
 * Keeps one frame's pixels with their layout and timecode, and a separate flag telling whether
 * they are still the newest frame pushed. Offer fills the buffer under the mutex and then raises
 * the flag; a frame it passes over for size or rate lowers the flag but keeps the old pixels.
 * CopyOut can therefore still hand out an older picture when its caller accepts one.
 */
#include "transmit/FrameCache.h"

#include <cstring>

namespace Glasswing {

FrameCache::Result FrameCache::Offer(const uint8_t* pixels, int width, int height, int rowBytes,
                                     const Timecode* tc, bool force, int64_t minIntervalNs,
                                     int64_t nowNs) {
  if (pixels == nullptr || width <= 0 || height <= 0 || rowBytes <= 0) {
    return Result::Refused;
  }
  // Every row must hold width 32-bit pixels: the re-encode reads 4 x width bytes per row.
  if (static_cast<int64_t>(rowBytes) < static_cast<int64_t>(width) * 4) {
    return Result::Refused;
  }
  // The limit itself is allowed: 2,048 rows of 16,384 bytes are exactly 33,554,432.
  const int64_t bytes = static_cast<int64_t>(height) * rowBytes;
  if (bytes > kMaxBytes) {
    latest_.store(false);
    return Result::TooLarge;
  }
  const int64_t lastCopy = lastCopyNs_.load();
  // A last copy time of 0 stands for no copy yet, so the first frame is not held back by the
  // interval.
  if (!force && lastCopy != 0 && nowNs - lastCopy < minIntervalNs) {
    latest_.store(false);
    return Result::Skipped;
  }
  lastCopyNs_.store(nowNs);
  {
    std::lock_guard lock(mutex_);
    const size_t size = static_cast<size_t>(bytes);
    // resize alone would keep the capacity. From 8,294,400 bytes down to 3,686,400, twice the new
    // size is 7,372,800, so a new buffer is made.
    if (pixels_.capacity() > size * 2) {
      // Much smaller than before: give the memory back rather than keep it for good.
      std::vector<uint8_t>(size).swap(pixels_);
    } else {
      pixels_.resize(size);
    }
    std::memcpy(pixels_.data(), pixels, size);
    width_ = width;
    height_ = height;
    rowBytes_ = rowBytes;
    valid_ = true;
    hasTimecode_ = tc != nullptr;
    timecode_ = tc != nullptr ? *tc : Timecode{};
  }
  latest_.store(true);
  return Result::Copied;
}

bool FrameCache::HasLatest() const {
  std::lock_guard lock(mutex_);
  // Offer raises latest_ after unlocking, so a Release in between can leave it true over an empty
  // buffer; hence all three tests.
  return valid_ && !pixels_.empty() && latest_.load();
}

bool FrameCache::CopyOut(bool requireLatest, Frame& out, bool& wasLatest) const {
  std::lock_guard lock(mutex_);
  wasLatest = latest_.load();
  if (!valid_ || pixels_.empty() || (requireLatest && !wasLatest)) {
    return false;
  }
  out.pixels.assign(pixels_.begin(), pixels_.end());
  out.width = width_;
  out.height = height_;
  out.rowBytes = rowBytes_;
  out.hasTimecode = hasTimecode_;
  out.timecode = timecode_;
  return true;
}

void FrameCache::Release() {
  std::lock_guard lock(mutex_);
  // The swap frees the memory, which clear() would keep. As lastCopyNs_ stays, an unforced Offer
  // within the interval is still skipped afterwards.
  std::vector<uint8_t>().swap(pixels_);
  width_ = 0;
  height_ = 0;
  rowBytes_ = 0;
  valid_ = false;
  hasTimecode_ = false;
  timecode_ = Timecode{};
  latest_.store(false);
}

size_t FrameCache::CapacityBytes() const {
  std::lock_guard lock(mutex_);
  return pixels_.capacity();
}

}  // namespace Glasswing
