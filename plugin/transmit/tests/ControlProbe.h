// Encoders for the control layer's tests: each records the settings it is given as text, in order,
// answers with what it was last told, and emits one access unit per frame once configured. A
// factory hands them out for the instance's construction and for engine switches and keeps every
// record, so a test can follow a setting from the phone's message to the encoder.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encode/IHardwareEncoder.h"
#include "transmit/TransmitInstance.h"

namespace Glasswing::Testing {

// Record shared by an encoder, its factory and the test, so it can still be read after the encoder
// is gone. The mutex also guards the encoder's own fields, which makes one lock cover both the
// record and the state behind it.
struct ProbeLog {
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::string description = "probe encoder";
  std::string engine;  // the engine it was made for; empty for the default
  int shutdowns = 0;
  int frames = 0;
  int keyframes = 0;

  // Takes the mutex itself, and std::mutex is not recursive: a caller must not hold it already.
  void Add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns a copy, so a test can walk the list while an encoder on another thread adds to it.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Empties the call list alone. The shutdown, frame and keyframe counts run on, so compare those
  // with an earlier reading.
  void Clear() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  void SetDescription(std::string text) {
    std::lock_guard lock(mutex);
    description = std::move(text);
  }
  int Shutdowns() const {
    std::lock_guard lock(mutex);
    return shutdowns;
  }
  int Frames() const {
    std::lock_guard lock(mutex);
    return frames;
  }
  int Keyframes() const {
    std::lock_guard lock(mutex);
    return keyframes;
  }
};

class ControlProbeEncoder final : public IHardwareEncoder {
 public:
  explicit ControlProbeEncoder(std::shared_ptr<ProbeLog> log) : log_(std::move(log)) {}

  bool Configure(int width, int height, uint32_t bitrateBps, int fps) override {
    // Recorded before the lock below is taken, since Add locks the same mutex. The other setters
    // keep this order too.
    log_->Add("Configure(" + std::to_string(width) + "x" + std::to_string(height) + "," +
              std::to_string(bitrateBps) + "," + std::to_string(fps) + ")");
    std::lock_guard lock(log_->mutex);
    width_ = width;
    height_ = height;
    fps_ = fps;
    bitrate_ = bitrateBps;
    // A refused size is still recorded and stored: 1920x8 at 30 fps returns false, yet Height()
    // then answers 8.
    ready_ = width >= 16 && height >= 16 && fps >= 1;
    keyframePending_ = true;
    return ready_;
  }
  // Counted but not added to the call list. Frames are dropped from here until a Configure
  // succeeds.
  void Shutdown() override {
    std::lock_guard lock(log_->mutex);
    ++log_->shutdowns;
    ready_ = false;
  }
  bool Ready() const override { return Get(ready_); }
  int Width() const override { return Get(width_); }
  int Height() const override { return Get(height_); }
  int Fps() const override { return Get(fps_); }
  std::string Description() const override {
    std::lock_guard lock(log_->mutex);
    return ready_ ? log_->description : std::string();
  }
  // Ignores the pixels. The state changes and the copy of the callback happen under the lock, but
  // the call itself comes after its release, so a callback may use the encoder or the log without
  // deadlock.
  void EncodeBGRA(const uint8_t*, int, int, int, uint64_t pts) override {
    OutputCallback callback;
    bool keyframe = false;
    {
      std::lock_guard lock(log_->mutex);
      // Leaves before the pending flag is touched, so a keyframe request made while not ready is
      // kept and no frame is counted.
      if (!ready_) return;
      keyframe = keyframePending_;
      keyframePending_ = false;
      ++log_->frames;
      log_->keyframes += keyframe ? 1 : 0;
      callback = callback_;
    }
    // The last byte differs between keyframes and other frames. The array lives on the stack, so a
    // callback that wants the bytes later must copy them.
    const uint8_t unit[] = {0, 0, 0, 1, static_cast<uint8_t>(keyframe ? 0x65 : 0x41)};
    if (callback) callback(unit, sizeof unit, keyframe, pts);
  }
  void RequestKeyframe() override {
    log_->Add("RequestKeyframe");
    std::lock_guard lock(log_->mutex);
    keyframePending_ = true;
  }
  void SetBitrate(uint32_t bps) override {
    log_->Add("SetBitrate(" + std::to_string(bps) + ")");
    std::lock_guard lock(log_->mutex);
    bitrate_ = bps;
  }
  uint32_t BitrateBps() const override { return Get(bitrate_); }
  // Leaves no trace in the record, so a test cannot see this call.
  void SetPeakBitrate(uint32_t) override {}
  void SetGopMode(int gopSize) override {
    log_->Add("SetGopMode(" + std::to_string(gopSize) + ")");
    std::lock_guard lock(log_->mutex);
    gop_ = gopSize;
  }
  int GopSize() const override { return Get(gop_); }
  void SetCodec(Codec codec) override {
    log_->Add(std::string("SetCodec(") + CodecName(codec) + ")");
    std::lock_guard lock(log_->mutex);
    codec_ = codec;
  }
  Codec GetCodec() const override { return Get(codec_); }
  void SetRateControlMode(RateControl mode, float quality) override {
    char text[64];
    // Two decimals give a stable text to compare: a quality of 0.8 reads "0.80". The quality
    // itself is not stored.
    std::snprintf(text, sizeof text, "SetRateControlMode(%s,%.2f)", RateControlName(mode), quality);
    log_->Add(text);
    std::lock_guard lock(log_->mutex);
    rateControl_ = mode;
  }
  RateControl GetRateControl() const override { return Get(rateControl_); }
  void TriggerEmergencyCompression(int) override {}
  void SetHardFrameCapBytes(uint32_t bytes) override {
    log_->Add("SetHardFrameCapBytes(" + std::to_string(bytes) + ")");
    std::lock_guard lock(log_->mutex);
    cap_ = bytes;
  }
  uint32_t HardFrameCapBytes() const override { return Get(cap_); }
  void SetCallback(OutputCallback callback) override {
    std::lock_guard lock(log_->mutex);
    callback_ = std::move(callback);
  }
  std::unique_ptr<IHardwareEncoder> Clone(const Config&) override { return nullptr; }
  bool IsReady() const override { return Ready(); }

 private:
  // Takes the field by reference so that it is read under the lock. A by-value parameter would be
  // copied before the lock is taken.
  template <typename T>
  T Get(const T& field) const {
    std::lock_guard lock(log_->mutex);
    return field;
  }

  std::shared_ptr<ProbeLog> log_;
  int width_ = 0;
  int height_ = 0;
  int fps_ = 0;
  uint32_t bitrate_ = 0;
  // From here on, the initial values are what the getters answer until a setter is called.
  int gop_ = 1;
  Codec codec_ = Codec::HEVC;
  RateControl rateControl_ = RateControl::Bitrate;
  uint32_t cap_ = 340000;
  bool ready_ = false;
  bool keyframePending_ = true;
  OutputCallback callback_;
};

// Makes the encoders and keeps their logs in order of creation, so Log(0) belongs to the first one
// made. The functions it hands out hold a pointer to it, so the factory must outlive them.
class ProbeFactory {
 public:
  TransmitInstance::EncoderFactory Default() {
    // The flag goes in by reference and is read under the lock in Make, so a later FailDefault
    // affects the next creation, even through a function handed out before.
    return [this]() -> std::unique_ptr<IHardwareEncoder> { return Make("", failDefault_); };
  }
  TransmitInstance::EngineFactory Engines() {
    return [this](const std::string& engine) -> std::unique_ptr<IHardwareEncoder> {
      {
        // Noted before the attempt, so an engine that is then refused still counts as asked for.
        // The inner scope frees the mutex, which Make locks again.
        std::lock_guard lock(mutex_);
        asked_.push_back(engine);
      }
      return Make(engine, failNamed_);
    };
  }
  void FailNamed(bool fail) {
    std::lock_guard lock(mutex_);
    failNamed_ = fail;
  }
  void FailDefault(bool fail) {
    std::lock_guard lock(mutex_);
    failDefault_ = fail;
  }
  // Refused creations leave no log and are not counted.
  size_t Created() const {
    std::lock_guard lock(mutex_);
    return logs_.size();
  }
  // Null when no encoder with this index has been made.
  std::shared_ptr<ProbeLog> Log(size_t index) const {
    std::lock_guard lock(mutex_);
    return index < logs_.size() ? logs_[index] : nullptr;
  }
  std::vector<std::string> EnginesAsked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::unique_ptr<IHardwareEncoder> Make(const std::string& engine, const bool& fail) {
    std::lock_guard lock(mutex_);
    if (fail) return nullptr;
    auto log = std::make_shared<ProbeLog>();
    log->engine = engine;
    // This second reference is what keeps the log alive once the encoder is destroyed.
    logs_.push_back(log);
    return std::make_unique<ControlProbeEncoder>(log);
  }

  mutable std::mutex mutex_;
  bool failNamed_ = false;
  bool failDefault_ = false;
  std::vector<std::shared_ptr<ProbeLog>> logs_;
  std::vector<std::string> asked_;
};

}  // namespace Glasswing::Testing
