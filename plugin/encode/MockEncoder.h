// A software stand-in for a hardware encoder, used by the pipeline's self-test: it produces a
// four-byte start code per frame, follows the keyframe rules of a real encoder closely enough for
// the pipeline's swap logic, and can emit one late keyframe while shutting down (as a hardware
// encoder does when it flushes its frames in flight).
//
// Threads: every operation may be called from any thread. The output callback is called on the
// thread of EncodeBGRA or Shutdown, outside the mock's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "encode/IHardwareEncoder.h"

namespace Glasswing {

class MockEncoder : public IHardwareEncoder {
 public:
  MockEncoder(int width, int height, int fps, int gopSize, uint32_t bitrateBps,
              bool emitKeyframeOnShutdown);
  ~MockEncoder() override = default;

  MockEncoder(const MockEncoder&) = delete;
  MockEncoder& operator=(const MockEncoder&) = delete;

  bool Configure(int width, int height, uint32_t bitrateBps, int fps) override;
  // Emits one keyframe when built to do so; the mock keeps working afterwards.
  void Shutdown() override;
  bool Ready() const override { return true; }
  int Width() const override;
  int Height() const override;
  int Fps() const override;
  // Emits 00 00 00 01 with pts 0, then counts the frame. The first frame is a keyframe; a later
  // frame is one when a keyframe request is pending, which it consumes.
  void EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes,
                  uint64_t pts) override;
  void RequestKeyframe() override;
  void SetBitrate(uint32_t bps) override;
  uint32_t BitrateBps() const override;
  void SetPeakBitrate(uint32_t) override {}
  void SetGopMode(int gopSize) override;
  int GopSize() const override;
  void SetCodec(Codec codec) override;
  Codec GetCodec() const override;
  void SetRateControlMode(RateControl mode, float quality) override;
  RateControl GetRateControl() const override;
  void TriggerEmergencyCompression(int) override {}
  void SetHardFrameCapBytes(uint32_t bytes) override;
  uint32_t HardFrameCapBytes() const override;
  void SetCallback(OutputCallback callback) override;
  // A new mock with the config's size, rate, bit rate and GOP, the default cap, codec and rate
  // control, the same shut-down behaviour, no callback and a keyframe request pending.
  std::unique_ptr<IHardwareEncoder> Clone(const Config& config) override;
  // True once a frame has been counted.
  bool IsReady() const override;

  static constexpr uint32_t kDefaultFrameCapBytes = 340000;

 private:
  void Emit(bool keyframe);

  mutable std::mutex mutex_;
  int width_;
  int height_;
  int fps_;
  int gopSize_;
  uint32_t bitrateBps_;
  uint32_t hardFrameCapBytes_ = kDefaultFrameCapBytes;
  Codec codec_ = Codec::HEVC;
  RateControl rateControl_ = RateControl::Bitrate;
  bool keyframeRequested_ = true;
  int64_t frames_ = 0;
  const bool emitKeyframeOnShutdown_;
  OutputCallback callback_;
};

}  // namespace Glasswing
