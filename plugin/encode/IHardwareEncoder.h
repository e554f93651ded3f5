// The contract of a video encoder: 32-bit BGRA frames in, H.264 or HEVC access units out through
// one output callback, plus the records that travel with it.
//
// Threads: setters, getters and RequestKeyframe may be called from any thread while EncodeBGRA runs
// on another; the output callback may run on a thread owned by the implementation. Users call
// SetCallback before the first frame, Configure to build the session, EncodeBGRA per frame and
// Shutdown before destruction (destruction also shuts down).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Glasswing {

class IHardwareEncoder {
 public:
  enum class Codec : int { HEVC = 0, H264 = 1 };

  // VBR is offered to the phone; encoders without a true VBR treat it as Bitrate.
  enum class RateControl : int { Bitrate = 0, Quality = 1, VBR = 2 };

  // One complete encoder setting, copied by value.
  struct Config {
    int width = 0;
    int height = 0;
    int fps = 30;
    uint32_t bitrateBps = 0;
    uint32_t peakBitrateBps = 0;  // 0 = leave the encoder's peak as it is
    int gopMode = 1;              // GOP length in frames; 1 or less = every frame a keyframe
    Codec codec = Codec::HEVC;
    RateControl rateControl = RateControl::Bitrate;
    float quality = 0.75f;                // 0..1, used with RateControl::Quality
    uint32_t hardFrameCapBytes = 340000;  // upper bound on one encoded frame; 0 = use 340000
  };

  // One encoder engine offered to the phone.
  struct EngineInfo {
    std::string id;
    std::string displayName;
    std::string detail;
  };

  // A frame that stays in the host's GPU memory. The callbacks refer to the device access of the
  // call that built the record and are valid only during that call. No encoder here reads it.
  struct HostGpuFrame {
    int32_t frameworkKind = 0;  // the host's GPU framework of the device, 0..3
    int32_t float32 = 1;        // 1 unless the host's format is 16-bit float
    void* deviceData = nullptr;
    void* deviceHandle = nullptr;
    void* commandQueue = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    std::function<bool()> acquireDevice;
    std::function<void()> releaseDevice;
    std::function<void*(size_t bytes)> allocateDeviceMemory;
    std::function<void(void* memory)> freeDeviceMemory;
  };

  // One call per encoded access unit: Annex-B bytes (4-byte start codes, parameter sets in front of
  // each keyframe), valid only during the call; the pts is the one that came in with the frame.
  using OutputCallback =
      std::function<void(const uint8_t* data, size_t size, bool keyframe, uint64_t pts)>;

  virtual ~IHardwareEncoder() = default;

  virtual bool Configure(int width, int height, uint32_t bitrateBps, int fps) = 0;
  virtual void Shutdown() = 0;
  // Configured and able to take frames.
  virtual bool Ready() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int Fps() const = 0;
  // One-line human-readable summary.
  virtual std::string Description() const { return {}; }
  virtual void EncodeBGRA(const uint8_t* pixels, int width, int height, int strideBytes,
                          uint64_t pts) = 0;
  virtual bool EncodeHostGpu(const HostGpuFrame& frame, uint64_t pts) {
    (void)frame;
    (void)pts;
    return false;
  }
  // The next encoded frame is a keyframe.
  virtual void RequestKeyframe() = 0;
  virtual void SetBitrate(uint32_t bps) = 0;
  virtual uint32_t BitrateBps() const = 0;
  virtual void SetPeakBitrate(uint32_t bps) = 0;
  virtual void SetGopMode(int gopSize) = 0;
  virtual int GopSize() const = 0;
  virtual void SetCodec(Codec codec) = 0;
  virtual Codec GetCodec() const = 0;
  virtual void SetRateControlMode(RateControl mode, float quality) = 0;
  virtual RateControl GetRateControl() const = 0;
  // The next frames are encoded as small as possible.
  virtual void TriggerEmergencyCompression(int frames) = 0;
  virtual void SetHardFrameCapBytes(uint32_t bytes) = 0;
  virtual uint32_t HardFrameCapBytes() const = 0;
  // Replaces the output callback.
  virtual void SetCallback(OutputCallback callback) = 0;
  // A new, independent encoder of the same kind, built and configured for config; null on failure.
  virtual std::unique_ptr<IHardwareEncoder> Clone(const Config& config) = 0;
  // Has produced output since it was last built.
  virtual bool IsReady() const = 0;
  virtual void ForceKeyframe() { RequestKeyframe(); }

  // A new, unconfigured platform encoder.
  static std::unique_ptr<IHardwareEncoder> Create();
  // The same as Create(): there is only one engine, so the name is not looked at.
  static std::unique_ptr<IHardwareEncoder> CreateForEngine(const std::string& engine);
  static std::vector<EngineInfo> EnumerateEngines();
  // The platform's encoder self-test by name; there is none on this platform.
  static bool RunEncoderSelfTest(const std::string& name, std::string& out);
};

// "Bitrate", "Quality", "VBR", or "?" for any other value.
const char* RateControlName(IHardwareEncoder::RateControl mode);
// "H264" or "HEVC".
const char* CodecName(IHardwareEncoder::Codec codec);

static_assert(sizeof(IHardwareEncoder::Config) == 40, "Config is ten 32-bit fields");

}  // namespace Glasswing
