/*
 * Imitates an encoder by passing a fixed start code to the output callback, ignoring the pixels.
 * EncodeBGRA picks the keyframe flag under the mutex, Emit copies the callback under it and calls
 * the copy unlocked, and the frame is counted last. The same mutex guards the settings, which the
 * setters merely store for their getters. Set the callback before the first frame, since output
 * without one is dropped.
 */
#include "encode/MockEncoder.h"

#include <utility>

namespace Glasswing {

namespace {
constexpr uint8_t kStartCode[4] = {0x00, 0x00, 0x00, 0x01};
}  // namespace

MockEncoder::MockEncoder(int width, int height, int fps, int gopSize, uint32_t bitrateBps,
                         bool emitKeyframeOnShutdown)
    : width_(width),
      height_(height),
      fps_(fps),
      gopSize_(gopSize),
      bitrateBps_(bitrateBps),
      emitKeyframeOnShutdown_(emitKeyframeOnShutdown) {}

// Leaves the frame count and any pending keyframe request alone, so reconfiguring does not by
// itself cause a keyframe.
bool MockEncoder::Configure(int width, int height, uint32_t bitrateBps, int fps) {
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
  bitrateBps_ = bitrateBps;
  fps_ = fps;
  return true;
}

void MockEncoder::Shutdown() {
  if (emitKeyframeOnShutdown_) {
    Emit(true);
  }
}

int MockEncoder::Width() const {
  std::lock_guard lock(mutex_);
  return width_;
}

int MockEncoder::Height() const {
  std::lock_guard lock(mutex_);
  return height_;
}

int MockEncoder::Fps() const {
  std::lock_guard lock(mutex_);
  return fps_;
}

void MockEncoder::EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes,
                             uint64_t pts) {
  (void)pixels;
  (void)width;
  (void)height;
  (void)strideBytes;
  (void)pts;
  bool keyframe = false;
  {
    std::lock_guard lock(mutex_);
    if (frames_ == 0) {
      // The pending request is left in place here. It starts out true, so with no further requests
      // the first three frames are flagged true, true, false.
      keyframe = true;
    } else {
      keyframe = keyframeRequested_;
      keyframeRequested_ = false;
    }
  }
  // Emit locks the same non-recursive mutex, so it must be released first; the callback can then
  // also call RequestKeyframe.
  Emit(keyframe);
  std::lock_guard lock(mutex_);
  // Counted after the callback returns, so IsReady is still false inside the first callback.
  ++frames_;
}

void MockEncoder::RequestKeyframe() {
  std::lock_guard lock(mutex_);
  keyframeRequested_ = true;
}

void MockEncoder::SetBitrate(uint32_t bps) {
  std::lock_guard lock(mutex_);
  bitrateBps_ = bps;
}

uint32_t MockEncoder::BitrateBps() const {
  std::lock_guard lock(mutex_);
  return bitrateBps_;
}

void MockEncoder::SetGopMode(int gopSize) {
  std::lock_guard lock(mutex_);
  // Stored for GopSize only; EncodeBGRA does not consult it, so even 1 causes no keyframes.
  gopSize_ = gopSize;
}

int MockEncoder::GopSize() const {
  std::lock_guard lock(mutex_);
  return gopSize_;
}

void MockEncoder::SetCodec(Codec codec) {
  std::lock_guard lock(mutex_);
  codec_ = codec;
}

IHardwareEncoder::Codec MockEncoder::GetCodec() const {
  std::lock_guard lock(mutex_);
  return codec_;
}

void MockEncoder::SetRateControlMode(RateControl mode, float quality) {
  (void)quality;
  std::lock_guard lock(mutex_);
  rateControl_ = mode;
}

IHardwareEncoder::RateControl MockEncoder::GetRateControl() const {
  std::lock_guard lock(mutex_);
  return rateControl_;
}

void MockEncoder::SetHardFrameCapBytes(uint32_t bytes) {
  std::lock_guard lock(mutex_);
  hardFrameCapBytes_ = bytes;
}

uint32_t MockEncoder::HardFrameCapBytes() const {
  std::lock_guard lock(mutex_);
  return hardFrameCapBytes_;
}

void MockEncoder::SetCallback(OutputCallback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

std::unique_ptr<IHardwareEncoder> MockEncoder::Clone(const Config& config) {
  // The constructor already leaves the default cap, codec and rate control, no callback and a
  // keyframe request pending.
  return std::make_unique<MockEncoder>(config.width, config.height, config.fps, config.gopMode,
                                       config.bitrateBps, emitKeyframeOnShutdown_);
}

bool MockEncoder::IsReady() const {
  std::lock_guard lock(mutex_);
  return frames_ > 0;
}

void MockEncoder::Emit(bool keyframe) {
  OutputCallback callback;
  {
    std::lock_guard lock(mutex_);
    // A copy keeps the function alive for the call even if SetCallback replaces it meanwhile.
    callback = callback_;
  }
  if (callback) {
    callback(kStartCode, sizeof(kStartCode), keyframe, 0);
  }
}

}  // namespace Glasswing
