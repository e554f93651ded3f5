// A recording decorator around a real IHardwareEncoder (normally a MockEncoder) for the pipeline's
// tests: every call is logged in a shared ProbeRecord that outlives the encoder, and a few knobs
// hold the encoder at chosen points (a gate in Clone or Shutdown), make clones fail or ready at
// once, or keep output "in flight" until the encoder completes its frames on an output thread of
// its own, as a hardware encoder does while it rebuilds its session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encode/IHardwareEncoder.h"

namespace Glasswing::Testing {

inline constexpr auto kWaitTimeout = std::chrono::seconds(5);

// A point where one thread waits until the test opens it; the test can wait until it is reached.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++reached_;
    cv_.notify_all();
    cv_.wait_for(lock, kWaitTimeout, [this] { return open_; });
  }
  bool WaitReached(int times = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWaitTimeout, [&] { return reached_ >= times; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int reached_ = 0;
  bool open_ = false;
};

struct ProbeOptions {
  bool cloneFails = false;
  bool readyAtOnce = false;            // IsReady() true before any frame
  std::shared_ptr<Gate> cloneGate;     // Clone() passes it first
  std::shared_ptr<Gate> shutdownGate;  // Shutdown() passes it first
  bool holdOutput = false;             // output waits in flight for CompleteFrames()
};

// Everything one probe saw. Shared with the test, so it stays readable after the encoder is gone.
struct ProbeRecord {
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> calls;             // setters, in order, with their arguments
  IHardwareEncoder::Config cloneConfig;       // the config it was cloned with (clones only)
  IHardwareEncoder::OutputCallback callback;  // what the pipeline installed last
  int shutdowns = 0;
  int encodes = 0;
  int keyframeRequests = 0;
  int emitted = 0;  // outputs the wrapped encoder produced
  int isReadyCalls = 0;
  bool completionTimedOut = false;
  std::atomic<bool> readyOverride{false};

  void Note(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    cv.notify_all();
  }
  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kWaitTimeout, [&] { return predicate(*this); });
  }
  template <typename Getter>
  auto Get(Getter getter) const {
    std::lock_guard lock(mutex);
    return getter(*this);
  }
  void ClearCalls() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  bool Called(const std::string& call) const {
    std::lock_guard lock(mutex);
    for (const std::string& c : calls) {
      if (c == call) {
        return true;
      }
    }
    return false;
  }
  // Calls the installed callback as if the encoder had produced an access unit.
  void EmitThroughCallback(uint64_t pts) const {
    IHardwareEncoder::OutputCallback copy;
    {
      std::lock_guard lock(mutex);
      copy = callback;
    }
    static constexpr uint8_t kUnit[5] = {0, 0, 0, 1, 0x26};
    if (copy) {
      copy(kUnit, sizeof(kUnit), true, pts);
    }
  }
};

// Every probe made, the root and its clones in creation order; clones use cloneOptions.
class ProbeRegistry : public std::enable_shared_from_this<ProbeRegistry> {
 public:
  ProbeOptions cloneOptions;

  std::unique_ptr<IHardwareEncoder> Wrap(std::unique_ptr<IHardwareEncoder> inner,
                                         const ProbeOptions& options,
                                         const IHardwareEncoder::Config& cloneConfig = {});
  std::shared_ptr<ProbeRecord> At(size_t index) const {
    std::lock_guard lock(mutex_);
    return index < records_.size() ? records_[index] : nullptr;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }
  bool WaitForCount(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWaitTimeout, [&] { return records_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<ProbeRecord>> records_;
};

class ProbeEncoder : public IHardwareEncoder {
 public:
  ProbeEncoder(std::unique_ptr<IHardwareEncoder> inner, std::shared_ptr<ProbeRecord> record,
               std::shared_ptr<ProbeRegistry> registry, ProbeOptions options)
      : inner_(std::move(inner)),
        record_(std::move(record)),
        registry_(std::move(registry)),
        options_(std::move(options)) {
    inner_->SetCallback([this](const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
      OnInnerOutput(data, size, keyframe, pts);
    });
    if (options_.holdOutput) {
      outputThread_ = std::thread([this] { OutputLoop(); });
    }
  }

  ~ProbeEncoder() override {
    {
      std::lock_guard lock(flightMutex_);
      stop_ = true;
    }
    flightCv_.notify_all();
    if (outputThread_.joinable()) {
      outputThread_.join();
    }
  }

  bool Configure(int width, int height, uint32_t bitrateBps, int fps) override {
    record_->Note("Configure(" + std::to_string(width) + "x" + std::to_string(height) + "," +
                  std::to_string(bitrateBps) + "," + std::to_string(fps) + ")");
    CompleteFramesIfHolding();
    return inner_->Configure(width, height, bitrateBps, fps);
  }
  void Shutdown() override {
    if (options_.shutdownGate) {
      options_.shutdownGate->Pass();
    }
    CompleteFramesIfHolding();
    inner_->Shutdown();
    std::lock_guard lock(record_->mutex);
    ++record_->shutdowns;
    record_->cv.notify_all();
  }
  bool Ready() const override { return inner_->Ready(); }
  int Width() const override { return inner_->Width(); }
  int Height() const override { return inner_->Height(); }
  int Fps() const override { return inner_->Fps(); }
  std::string Description() const override { return inner_->Description(); }
  void EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes,
                  uint64_t pts) override {
    record_->Note("EncodeBGRA(" + std::to_string(pts) + ")");
    inner_->EncodeBGRA(pixels, width, height, strideBytes, pts);
    std::lock_guard lock(record_->mutex);
    ++record_->encodes;
    record_->cv.notify_all();
  }
  void RequestKeyframe() override {
    {
      std::lock_guard lock(record_->mutex);
      ++record_->keyframeRequests;
    }
    record_->Note("RequestKeyframe");
    inner_->RequestKeyframe();
  }
  void ForceKeyframe() override {
    record_->Note("ForceKeyframe");
    inner_->ForceKeyframe();
  }
  void SetBitrate(uint32_t bps) override {
    record_->Note("SetBitrate(" + std::to_string(bps) + ")");
    inner_->SetBitrate(bps);
  }
  uint32_t BitrateBps() const override { return inner_->BitrateBps(); }
  void SetPeakBitrate(uint32_t bps) override {
    record_->Note("SetPeakBitrate(" + std::to_string(bps) + ")");
    inner_->SetPeakBitrate(bps);
  }
  void SetGopMode(int gopSize) override {
    record_->Note("SetGopMode(" + std::to_string(gopSize) + ")");
    inner_->SetGopMode(gopSize);
  }
  int GopSize() const override { return inner_->GopSize(); }
  void SetCodec(Codec codec) override {
    record_->Note(std::string("SetCodec(") + CodecName(codec) + ")");
    // A codec change rebuilds a hardware session, which first completes the frames in flight.
    CompleteFramesIfHolding();
    inner_->SetCodec(codec);
  }
  Codec GetCodec() const override { return inner_->GetCodec(); }
  void SetRateControlMode(RateControl mode, float quality) override {
    record_->Note(std::string("SetRateControlMode(") + RateControlName(mode) + "," +
                  std::to_string(static_cast<int>(quality * 100 + 0.5f)) + ")");
    inner_->SetRateControlMode(mode, quality);
  }
  RateControl GetRateControl() const override { return inner_->GetRateControl(); }
  void TriggerEmergencyCompression(int frames) override {
    record_->Note("TriggerEmergencyCompression(" + std::to_string(frames) + ")");
    inner_->TriggerEmergencyCompression(frames);
  }
  void SetHardFrameCapBytes(uint32_t bytes) override {
    record_->Note("SetHardFrameCapBytes(" + std::to_string(bytes) + ")");
    inner_->SetHardFrameCapBytes(bytes);
  }
  uint32_t HardFrameCapBytes() const override { return inner_->HardFrameCapBytes(); }
  void SetCallback(OutputCallback callback) override {
    std::lock_guard lock(record_->mutex);
    record_->callback = std::move(callback);
    record_->cv.notify_all();
  }
  std::unique_ptr<IHardwareEncoder> Clone(const Config& config) override {
    if (options_.cloneGate) {
      options_.cloneGate->Pass();
    }
    if (options_.cloneFails) {
      return nullptr;
    }
    std::unique_ptr<IHardwareEncoder> inner = inner_->Clone(config);
    return inner ? registry_->Wrap(std::move(inner), registry_->cloneOptions, config) : nullptr;
  }
  bool IsReady() const override {
    const bool ready = options_.readyAtOnce || record_->readyOverride.load() || inner_->IsReady();
    std::lock_guard lock(record_->mutex);
    ++record_->isReadyCalls;
    record_->cv.notify_all();
    return ready;
  }

 private:
  void OnInnerOutput(const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
    if (options_.holdOutput) {
      std::lock_guard lock(flightMutex_);
      inFlight_.push_back(InFlight{std::vector<uint8_t>(data, data + size), keyframe, pts});
      return;
    }
    Deliver(data, size, keyframe, pts);
  }

  void Deliver(const uint8_t* data, size_t size, bool keyframe, uint64_t pts) {
    OutputCallback copy;
    {
      std::lock_guard lock(record_->mutex);
      ++record_->emitted;
      copy = record_->callback;
    }
    if (copy) {
      copy(data, size, keyframe, pts);
    }
  }

  // Asks the output thread to deliver everything in flight and waits until it has (or gives up
  // after the timeout and notes it, so that a deadlock fails the test instead of hanging it).
  void CompleteFramesIfHolding() {
    if (!options_.holdOutput) {
      return;
    }
    std::unique_lock lock(flightMutex_);
    flush_ = true;
    flightCv_.notify_all();
    if (!flightCv_.wait_for(lock, kWaitTimeout,
                            [this] { return inFlight_.empty() && !delivering_; })) {
      std::lock_guard recordLock(record_->mutex);
      record_->completionTimedOut = true;
    }
    flush_ = false;
  }

  void OutputLoop() {
    std::unique_lock lock(flightMutex_);
    while (true) {
      flightCv_.wait(lock, [this] { return stop_ || (flush_ && !inFlight_.empty()); });
      if (stop_) {
        return;
      }
      InFlight unit = std::move(inFlight_.front());
      inFlight_.pop_front();
      delivering_ = true;
      lock.unlock();
      Deliver(unit.bytes.data(), unit.bytes.size(), unit.keyframe, unit.pts);
      lock.lock();
      delivering_ = false;
      flightCv_.notify_all();
    }
  }

  struct InFlight {
    std::vector<uint8_t> bytes;
    bool keyframe;
    uint64_t pts;
  };

  std::unique_ptr<IHardwareEncoder> inner_;
  std::shared_ptr<ProbeRecord> record_;
  std::shared_ptr<ProbeRegistry> registry_;
  ProbeOptions options_;

  std::mutex flightMutex_;
  std::condition_variable flightCv_;
  std::deque<InFlight> inFlight_;
  bool flush_ = false;
  bool delivering_ = false;
  bool stop_ = false;
  std::thread outputThread_;
};

inline std::unique_ptr<IHardwareEncoder> ProbeRegistry::Wrap(
    std::unique_ptr<IHardwareEncoder> inner, const ProbeOptions& options,
    const IHardwareEncoder::Config& cloneConfig) {
  auto record = std::make_shared<ProbeRecord>();
  record->cloneConfig = cloneConfig;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  cv_.notify_all();
  return std::make_unique<ProbeEncoder>(std::move(inner), std::move(record), shared_from_this(),
                                        options);
}

}  // namespace Glasswing::Testing
