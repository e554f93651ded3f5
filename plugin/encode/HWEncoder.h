// The platform encoder: BGRA frames through a VideoToolbox compression session into H.264 or HEVC
// access units, delivered as Annex-B bytes (4-byte start codes, parameter sets in front of every
// keyframe). Tuned for live streaming: real time, no reordering, no frame delay, speed before
// quality, data-rate limits from the bit rate and a per-frame byte cap, per-frame quantiser
// overrides for constant quality and for bursts of emergency frames.
//
// Threads: encoderMutex_ serialises Configure, Shutdown, the setters that touch the session and
// EncodeBGRA, so a rebuild never overlaps a submit. The getters, RequestKeyframe and
// TriggerEmergencyCompression take no lock (the settings they read are atomics written under
// encoderMutex_). The output callback runs on the session's thread and never takes encoderMutex_
// (only cellsMutex_, for its frame's pts, and callbackMutex_); while frames are completed on submit
// (HoldDetector),
// EncodeBGRA waits for it while holding encoderMutex_, so the output callback must not call the
// setters that lock it (SetBitrate, SetGopMode, SetCodec, ...). Every wait on the session is
// bounded: a session whose encoder hangs is reported lost and rebuilt.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encode/HoldDetector.h"
#include "encode/IHardwareEncoder.h"
#include "videotoolbox/VideoToolbox.h"

namespace Glasswing {

class HWEncoder final : public IHardwareEncoder {
 public:
  HWEncoder() = default;
  ~HWEncoder() override;
  HWEncoder(const HWEncoder&) = delete;
  HWEncoder& operator=(const HWEncoder&) = delete;

  bool Configure(int width, int height, uint32_t bitrateBps, int fps) override;
  void Shutdown() override;
  bool Ready() const override;
  int Width() const override { return width_.load(); }
  int Height() const override { return height_.load(); }
  int Fps() const override { return fps_.load(); }
  std::string Description() const override;
  void EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes,
                  uint64_t pts) override;
  void RequestKeyframe() override { forceKeyframe_.store(true); }
  void SetBitrate(uint32_t bps) override;
  uint32_t BitrateBps() const override { return bitrateBps_.load(); }
  void SetPeakBitrate(uint32_t bps) override;
  void SetGopMode(int gopSize) override;
  int GopSize() const override { return gopSize_.load(); }
  void SetCodec(Codec codec) override;
  Codec GetCodec() const override { return codec_.load(); }
  void SetRateControlMode(RateControl mode, float quality) override;
  RateControl GetRateControl() const override { return rateControl_.load(); }
  void TriggerEmergencyCompression(int frames) override;
  void SetHardFrameCapBytes(uint32_t bytes) override;
  uint32_t HardFrameCapBytes() const override { return hardFrameCapBytes_.load(); }
  void SetCallback(OutputCallback callback) override;
  std::unique_ptr<IHardwareEncoder> Clone(const Config& config) override;
  bool IsReady() const override { return firstKeyframeSeen_.load(); }
  void ForceKeyframe() override { forceKeyframe_.store(true); }

  // Per-frame byte cap bounds and default.
  static constexpr uint32_t kMinHardFrameCapBytes = 100000;
  static constexpr uint32_t kMaxHardFrameCapBytes = 20000000;
  static constexpr uint32_t kDefaultHardFrameCapBytes = 340000;

 private:
  // Called by the session on its own thread.
  static void CompressionOutput(void* encoder, void* frameCell, OSStatus status,
                                VTEncodeInfoFlags flags, CMSampleBufferRef sample);
  void HandleOutput(uint64_t pts, OSStatus status, VTEncodeInfoFlags flags,
                    CMSampleBufferRef sample);

  bool ConfigureLocked(int width, int height, uint32_t bitrateBps, int fps);
  void TearDownLocked();
  // Tears down and configures again with the kept size, bit rate and frame rate.
  bool RebuildLocked();
  OSStatus ApplyDataRateLimitsLocked(uint32_t bps, int fps, int gop, uint32_t capBytes);
  void TakeOneInFlight();

  // The pts of a submitted frame travels through the session in a cell of its own, handed over as
  // the frame's reference value. A cell is freed when its frame comes back, when the submit fails,
  // or, for frames a lost session never returns, when that session is torn down.
  void* NewPtsCell(uint64_t pts);
  uint64_t TakePtsCell(void* cell);
  void FreePtsCells();

  mutable std::mutex encoderMutex_;
  VTCompressionSessionRef session_ = nullptr;       // guarded by encoderMutex_
  CVPixelBufferPoolRef pixelBufferPool_ = nullptr;  // guarded by encoderMutex_

  // Written under encoderMutex_, read by the getters without it.
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<uint32_t> bitrateBps_{0};
  std::atomic<int> fps_{30};
  std::atomic<int> gopSize_{1};
  std::atomic<Codec> codec_{Codec::HEVC};
  std::atomic<RateControl> rateControl_{RateControl::Bitrate};
  std::atomic<float> quality_{0.75f};
  std::atomic<uint32_t> hardFrameCapBytes_{kDefaultHardFrameCapBytes};

  std::atomic<bool> hasSession_{false};  // session_ != nullptr, for Ready() without the lock
  std::atomic<bool> forceKeyframe_{true};
  std::atomic<bool> firstKeyframeSeen_{false};
  std::atomic<bool> rebuildRequested_{false};
  std::atomic<int> emergencyFramesLeft_{0};
  std::atomic<int> inFlight_{0};

  // Submit statistics; guarded by encoderMutex_.
  int lastLoggedQp_ = -1;
  HoldDetector holds_;  // whether each frame is completed on submit
  int inFlightMin_ = INT_MAX;
  int inFlightMax_ = 0;
  int statsFrames_ = 0;
  std::vector<uint8_t> scratch_;  // premultiplied input of another size; guarded by encoderMutex_

  mutable std::mutex descriptionMutex_;
  std::string descriptionBase_;
  bool descriptionQuality_ = false;

  std::mutex cellsMutex_;
  std::vector<uint64_t*> cells_;  // the cells of frames in flight; guarded by cellsMutex_

  // A delivery copies the callback under callbackMutex_ and calls its copy without the lock.
  std::mutex callbackMutex_;
  OutputCallback callback_;
};

}  // namespace Glasswing
