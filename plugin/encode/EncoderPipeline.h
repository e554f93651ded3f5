// The encoder pipeline of one transmit instance: owns the active hardware encoder, forwards frames
// and settings to it and relays its output to one callback. Settings change either in place (the
// conservative reconfigure: the caller waits while the one encoder is rebuilt) or seamlessly (a
// clone with the new settings is built on the clone thread, fed with every frame and swapped in by
// the first frame after it has produced output). Retired encoders are shut down on the destroy
// thread, so no caller waits for an encoder's teardown except in Shutdown().
//
// Threads: the host's frame thread (EncodeBGRA, EncodeHostGpu, the in-place reconfigure), control
// reader threads (setters, getters, reconfigure requests), each encoder's output thread (the relay
// and whatever the output callback calls back into the pipeline), and the pipeline's own clone and
// destroy threads, started by the constructor and joined by Shutdown().
//
// Lock order: pendingMutex_ before encoderMutex_ (the swap holds both); destroyMutex_ may be taken
// inside pendingMutex_; the transitions file's mutex is taken inside the exclusive encoderMutex_ by
// the in-place reconfigure; outputMutex_ is taken only by the relay and SetOutputCallback;
// requestMutex_ is never held together with another pipeline lock. No encoder is shut down while a
// pipeline lock is held, and apart from the in-place reconfigure and the swap (which hold
// encoderMutex_ exclusively) encoders are called through copies of their pointers with no lock.
//
// The output path takes no lock but outputMutex_ and never calls into an encoder. The in-place
// reconfigure
// holds encoderMutex_ exclusively while the encoder is rebuilt, and a rebuild waits for the
// frames in flight, whose output callback may ask the pipeline for a keyframe, emergency
// compression or the GOP size (the instance does on a wire overrun). Called from inside an output
// callback, those three do not touch the lock or the encoder: GopSize answers the last size the
// pipeline saw, and the two requests wait in deferredKeyframe_ / deferredEmergencyFrames_ until the
// next frame (or the end of the reconfigure) hands them to the encoder, which is when they take
// effect anyway. Any other call from inside the output callback may wait for a reconfigure, so it
// is not made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "encode/IHardwareEncoder.h"

namespace Glasswing {

class EncoderPipeline {
 public:
  using Config = IHardwareEncoder::Config;
  using Codec = IHardwareEncoder::Codec;
  using RateControl = IHardwareEncoder::RateControl;
  using OutputCallback = IHardwareEncoder::OutputCallback;

  // Takes ownership of the encoder (null leaves the pipeline empty: frames are ignored and getters
  // answer 0, false or ""). Starts the destroy thread and the clone thread.
  explicit EncoderPipeline(std::unique_ptr<IHardwareEncoder> encoder);
  ~EncoderPipeline();

  EncoderPipeline(const EncoderPipeline&) = delete;
  EncoderPipeline& operator=(const EncoderPipeline&) = delete;

  // Waits for a delivery in progress to finish before replacing the callback.
  void SetOutputCallback(OutputCallback callback);

  // Feeds the active encoder and a pending clone, then swaps the clone in once it is ready.
  void EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes, uint64_t pts);
  // The active encoder only; no clone is fed and no swap is tried.
  bool EncodeHostGpu(const IHardwareEncoder::HostGpuFrame& frame, uint64_t pts);

  // In place, on the caller's thread: frames wait until the encoder is rebuilt.
  void RequestReconfigureConservative(const Config& config);
  // Seamless: queues a clone of the active encoder with config for the clone thread. Ignored when
  // the same size, rate, codec, GOP and rate control is already queued or pending.
  void RequestReconfigure(const Config& config);

  bool Configure(int width, int height, uint32_t bitrateBps, int fps);

  // Forwarded to the active encoder and then to a pending clone. Inside the output callback,
  // RequestKeyframe is deferred to the next frame (see above).
  void RequestKeyframe();
  void SetBitrate(uint32_t bps);
  void SetGopMode(int gopSize);
  void SetCodec(Codec codec);
  void SetRateControlMode(RateControl mode, float quality);
  // The active encoder only; inside the output callback deferred to the next frame.
  void TriggerEmergencyCompression(int frames);

  bool Ready() const;
  int Fps() const;
  std::string Description() const;
  uint32_t BitrateBps() const;
  // Inside the output callback: the GOP size last set or seen, without asking the encoder.
  int GopSize() const;
  Codec GetCodec() const;
  RateControl GetRateControl() const;
  uint32_t HardFrameCapBytes() const;

  // The size and rate of a seamless reconfigure on its way, else those of the active encoder.
  int TargetWidth() const;
  int TargetHeight() const;
  int TargetFps() const;

  // Joins both threads (the destroy thread first shuts down everything queued), stops relaying,
  // clears the output callback, then shuts down the pending clone and the active encoder. Safe to
  // call more than once; later calls find nothing to do.
  void Shutdown();

  // "P1.1" runs the pipeline's seamless-swap self-test on a mock encoder (at most 5 s); any other
  // name goes to IHardwareEncoder::RunEncoderSelfTest.
  static bool RunSelfTest(const std::string& name, std::string& out);

 private:
  using EncoderPtr = std::shared_ptr<IHardwareEncoder>;

  EncoderPtr ActiveCopy() const;
  EncoderPtr PendingCopy() const;  // the clone while one is pending, else null
  // Gives encoder the relay bound to it; the relay forwards only while encoder is primary_.
  void InstallRelay(IHardwareEncoder& encoder);
  void Relay(const IHardwareEncoder* bound, const uint8_t* data, size_t size, bool keyframe,
             uint64_t pts);
  void TryPromotePending();
  void ReconfigureInPlace(const Config& config);
  // Keyframe requests for the active encoder and/or the pending clone (kKeyActive, kKeyPending).
  void RequestKeyframeOn(int targets);
  // True on a thread that is running this pipeline's output callback.
  bool InsideDelivery() const;
  void ApplyDeferred();
  void RememberGopSize(const IHardwareEncoder& encoder);
  void QueueForDestroyUnsafe(EncoderPtr encoder);  // caller holds destroyMutex_
  void CloneLoop();
  void DestroyLoop();
  void ShutdownOnce();
  void ClearTargets();

  mutable std::shared_mutex encoderMutex_;
  EncoderPtr active_;
  std::atomic<const IHardwareEncoder*> primary_{nullptr};

  mutable std::mutex pendingMutex_;
  EncoderPtr pending_;
  bool pendingActive_ = false;
  int pendingFrames_ = 0;
  std::chrono::steady_clock::time_point requestStart_{};
  Config pendingConfig_{};

  std::mutex outputMutex_;
  OutputCallback output_;

  std::mutex destroyMutex_;
  std::vector<EncoderPtr> destroyQueue_;
  std::condition_variable destroyCv_;
  std::atomic<bool> destroyStop_{false};
  std::thread destroyThread_;

  std::mutex requestMutex_;
  std::condition_variable requestCv_;
  Config requestConfig_{};
  bool requestPending_ = false;
  std::atomic<bool> shutdownFlag_{false};
  std::thread cloneThread_;

  std::atomic<int> targetWidth_{0};
  std::atomic<int> targetHeight_{0};
  std::atomic<int> targetFps_{0};

  // Requests the output callback left for the next frame, and the GOP size it is answered with.
  static constexpr int kKeyActive = 1;
  static constexpr int kKeyPending = 2;
  std::atomic<int> deferredKeyframe_{0};  // kKeyActive | kKeyPending
  std::atomic<int> deferredEmergencyFrames_{0};
  std::atomic<int> knownGopSize_{0};

  std::once_flag shutdownOnce_;
};

}  // namespace Glasswing
