// What the transmit instance's tests build it with: a fake host, a hub over a fake control server,
// a clock the test moves, and encoders that record every call and read every byte they are given.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "encode/IHardwareEncoder.h"
#include "premiere_sdk/testing/FakeHost.h"
#include "transmit/SteadyClock.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/HubHarness.h"

namespace Glasswing::Testing {

// Starts at the real steady time (so that pts against the PtsClock epoch are sensible) and moves
// only when the test says.
class ManualClock final : public ISteadyClock {
 public:
  ManualClock()
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count() +
            60'000'000'000) {}
  int64_t NowNs() const override { return ns_.load(); }
  void AdvanceMs(int64_t ms) { ns_.fetch_add(ms * 1'000'000); }
  void AdvanceNs(int64_t ns) { ns_.fetch_add(ns); }

 private:
  std::atomic<int64_t> ns_;
};

struct EncodedFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  uint64_t pts = 0;
  bool keyframe = false;
  uint32_t firstPixel = 0;  // B, G, R, A of the top-left pixel, B in the low byte
};

struct ConfigureCall {
  int width = 0;
  int height = 0;
  uint32_t bitrate = 0;
  int fps = 0;
};

// Everything one RecordingEncoder saw; shared with the test so it outlives the encoder.
struct EncoderRecord {
  mutable std::mutex mutex;
  std::vector<ConfigureCall> configures;
  std::vector<EncodedFrame> frames;
  int keyframeRequests = 0;
  int shutdowns = 0;
  int outputs = 0;
  IHardwareEncoder::Codec codec = IHardwareEncoder::Codec::HEVC;
  int gopSize = 1;
  IHardwareEncoder::RateControl rateControl = IHardwareEncoder::RateControl::Bitrate;

  std::vector<ConfigureCall> Configures() const {
    std::lock_guard lock(mutex);
    return configures;
  }
  std::vector<EncodedFrame> Frames() const {
    std::lock_guard lock(mutex);
    return frames;
  }
  int KeyframeRequests() const {
    std::lock_guard lock(mutex);
    return keyframeRequests;
  }
  int Shutdowns() const {
    std::lock_guard lock(mutex);
    return shutdowns;
  }
};

// Ready once configured; emits one access unit per frame on the caller's thread unless silent
// (an encoder that hangs). Reads 4 x width bytes of every row, so that a frame whose rows are too
// short shows up under AddressSanitizer.
class RecordingEncoder final : public IHardwareEncoder {
 public:
  RecordingEncoder(std::shared_ptr<EncoderRecord> record, std::shared_ptr<std::atomic<bool>> silent)
      : record_(std::move(record)), silent_(std::move(silent)) {}

  bool Configure(int width, int height, uint32_t bitrateBps, int fps) override {
    std::lock_guard lock(record_->mutex);
    record_->configures.push_back({width, height, bitrateBps, fps});
    if (width < 16 || height < 16 || fps < 1) return false;
    width_ = width;
    height_ = height;
    fps_ = fps;
    bitrate_ = bitrateBps;
    ready_ = true;
    keyframePending_ = true;
    return true;
  }
  void Shutdown() override {
    std::lock_guard lock(record_->mutex);
    ++record_->shutdowns;
    ready_ = false;
  }
  bool Ready() const override {
    std::lock_guard lock(record_->mutex);
    return ready_;
  }
  int Width() const override {
    std::lock_guard lock(record_->mutex);
    return width_;
  }
  int Height() const override {
    std::lock_guard lock(record_->mutex);
    return height_;
  }
  int Fps() const override {
    std::lock_guard lock(record_->mutex);
    return fps_;
  }
  std::string Description() const override { return "recording encoder"; }
  void EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes,
                  uint64_t pts) override {
    uint32_t sum = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(strideBytes);
      for (int x = 0; x < width * 4; ++x) sum += row[x];
    }
    (void)sum;
    OutputCallback callback;
    bool keyframe = false;
    {
      std::lock_guard lock(record_->mutex);
      if (!ready_) return;
      keyframe = keyframePending_;
      keyframePending_ = false;
      EncodedFrame frame{width, height, strideBytes, pts, keyframe, 0};
      frame.firstPixel = uint32_t{pixels[0]} | (uint32_t{pixels[1]} << 8) |
                         (uint32_t{pixels[2]} << 16) | (uint32_t{pixels[3]} << 24);
      record_->frames.push_back(frame);
      callback = callback_;
    }
    if (silent_->load() || !callback) return;
    const uint8_t unit[] = {0, 0, 0, 1, static_cast<uint8_t>(keyframe ? 0x65 : 0x41)};
    {
      std::lock_guard lock(record_->mutex);
      ++record_->outputs;
    }
    callback(unit, sizeof unit, keyframe, pts);
  }
  void RequestKeyframe() override {
    std::lock_guard lock(record_->mutex);
    ++record_->keyframeRequests;
    keyframePending_ = true;
  }
  void SetBitrate(uint32_t bps) override {
    std::lock_guard lock(record_->mutex);
    bitrate_ = bps;
  }
  uint32_t BitrateBps() const override {
    std::lock_guard lock(record_->mutex);
    return bitrate_;
  }
  void SetPeakBitrate(uint32_t) override {}
  void SetGopMode(int gopSize) override {
    std::lock_guard lock(record_->mutex);
    record_->gopSize = gopSize;
  }
  int GopSize() const override {
    std::lock_guard lock(record_->mutex);
    return record_->gopSize;
  }
  void SetCodec(Codec codec) override {
    std::lock_guard lock(record_->mutex);
    record_->codec = codec;
  }
  Codec GetCodec() const override {
    std::lock_guard lock(record_->mutex);
    return record_->codec;
  }
  void SetRateControlMode(RateControl mode, float) override {
    std::lock_guard lock(record_->mutex);
    record_->rateControl = mode;
  }
  RateControl GetRateControl() const override {
    std::lock_guard lock(record_->mutex);
    return record_->rateControl;
  }
  void TriggerEmergencyCompression(int) override {}
  void SetHardFrameCapBytes(uint32_t bytes) override {
    std::lock_guard lock(record_->mutex);
    cap_ = bytes;
  }
  uint32_t HardFrameCapBytes() const override {
    std::lock_guard lock(record_->mutex);
    return cap_;
  }
  void SetCallback(OutputCallback callback) override {
    std::lock_guard lock(record_->mutex);
    callback_ = std::move(callback);
  }
  std::unique_ptr<IHardwareEncoder> Clone(const Config&) override { return nullptr; }
  bool IsReady() const override { return Ready(); }

 private:
  std::shared_ptr<EncoderRecord> record_;
  std::shared_ptr<std::atomic<bool>> silent_;
  int width_ = 0;
  int height_ = 0;
  int fps_ = 0;
  uint32_t bitrate_ = 0;
  uint32_t cap_ = 340000;
  bool ready_ = false;
  bool keyframePending_ = true;
  OutputCallback callback_;
};

// Hands out RecordingEncoders and keeps each one's record, in order of creation.
class EncoderFactoryProbe {
 public:
  TransmitInstance::EncoderFactory Factory() {
    return [this]() -> std::unique_ptr<IHardwareEncoder> {
      std::lock_guard lock(mutex_);
      if (fail_) return nullptr;
      auto record = std::make_shared<EncoderRecord>();
      records_.push_back(record);
      auto silent = std::make_shared<std::atomic<bool>>(silentFromNow_);
      silents_.push_back(silent);
      return std::make_unique<RecordingEncoder>(record, silent);
    };
  }
  void FailCreation(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  // The existing encoders (and those created later, when `later`) stop or resume their output.
  void SetSilent(bool silent, bool later) {
    std::lock_guard lock(mutex_);
    for (auto& s : silents_) s->store(silent);
    silentFromNow_ = later && silent;
  }
  size_t Created() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }
  std::shared_ptr<EncoderRecord> Record(size_t index) const {
    std::lock_guard lock(mutex_);
    return index < records_.size() ? records_[index] : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  bool fail_ = false;
  bool silentFromNow_ = false;
  std::vector<std::shared_ptr<EncoderRecord>> records_;
  std::vector<std::shared_ptr<std::atomic<bool>>> silents_;
};

// One fake host, one hub and the instances' tools. Frames are filled with a colour per push, so
// the encoder's first pixel tells which frame it got.
struct InstanceHarness {
  std::unique_ptr<TransmitInstance> Make(PrPixelFormat transmitFormat = kPrPixelFormatBgra8) {
    TransmitInstance::Options options;
    options.hub = hub.hub.get();
    options.clock = &clock;
    options.encoderFactory = encoders.Factory();
    options.transmitPixelFormat = transmitFormat;
    return std::make_unique<TransmitInstance>(host.BasicSuite(), std::move(options));
  }

  // A BGRA frame of the host, every pixel (b, g, r, 255).
  PPixHand Frame(int width, int height, uint8_t b, int rowBytes = 0,
                 PrPixelFormat format = kPrPixelFormatBgra8) {
    HostKit::FrameSpec spec;
    spec.width = width;
    spec.height = height;
    spec.rowBytes = rowBytes;
    spec.format = format;
    PPixHand handle = host.PPix().Create(spec);
    if (handle != nullptr && format == kPrPixelFormatBgra8) {
      uint8_t* data = host.PPix().Data(handle);
      const int32_t stride = host.PPix().RowBytes(handle);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width && (x + 1) * 4 <= stride; ++x) {
          uint8_t* p = data + static_cast<size_t>(y) * static_cast<size_t>(stride) + x * 4;
          p[0] = b;
          p[1] = 0x22;
          p[2] = 0x33;
          p[3] = 0xFF;
        }
      }
    }
    return handle;
  }

  // One push of the given handles (null entries allowed).
  static void Push(TransmitInstance& instance, std::vector<PPixHand> frames, PrTime time,
                   int32_t playMode) {
    std::vector<tmPushedFrame> entries;
    for (PPixHand h : frames) entries.push_back(tmPushedFrame{h, 0});
    tmPushVideo push{};
    push.inTime = time;
    push.inPlayMode = playMode;
    push.inFrames = entries.data();
    push.inFrameCount = entries.size();
    instance.PushVideo(&push);
  }

  void PushOne(TransmitInstance& instance, int width, int height, uint8_t b, PrTime time,
               int32_t playMode) {
    Push(instance, {Frame(width, height, b)}, time, playMode);
  }

  // The phone is promoted (the fake server's peer-known flag) without running the new-client
  // sequence.
  void PhoneKnown(bool known) { hub.net.peerKnown.store(known); }

  HostKit::FakeHost host;
  HubHarness hub;
  ManualClock clock;
  EncoderFactoryProbe encoders;
};

}  // namespace Glasswing::Testing
