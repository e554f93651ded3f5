// The codec behind a compression session: one implementation over libx264, one over libx265.
// Used only by the session, on its encode thread (Open and ParameterSets before it starts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coremedia/CoreMedia.h"

namespace VTStandIn {

// What the session's properties ask of the codec. Unset values keep the codec's own default.
struct EncoderSettings {
  CMVideoCodecType codec = 0;
  int width = 0;
  int height = 0;
  int threads = 1;
  bool realTime = false;
  bool speedOverQuality = false;
  bool allowTemporalCompression = true;
  int maxKeyFrameInterval = 0;             // 0 = unset
  double maxKeyFrameIntervalDuration = 0;  // seconds, 0 = unset
  double quality = -1;                     // 0..1, -1 = unset
  uint32_t averageBitRate = 0;             // bit/s, 0 = unset
  std::vector<double> dataRateLimits;      // bytes, seconds, bytes, seconds, ...
  double expectedFrameRate = 0;            // 0 = unset (30 assumed)
  enum class Profile { Auto, H264Baseline, H264Main, H264High, HEVCMain } profile = Profile::Auto;
  int entropyCabac = -1;  // -1 unset, 0 CAVLC, 1 CABAC
  int maxSliceBytes = 0;  // 0 = unset

  // The frame rate the codec runs at.
  double Fps() const { return expectedFrameRate > 0 ? expectedFrameRate : 30.0; }
  // The GOP length in frames that the keyframe settings come to.
  int KeyframeInterval() const;
};

// The rate control that the settings come to, shared by both codecs.
struct RatePlan {
  bool constantQuality = false;  // CRF from quality, else average bit rate
  double crf = 23;
  int bitrateKbps = 0;
  int vbvMaxKbps = 0;  // 0 = no VBV
  int vbvBufferKbit = 0;
};
RatePlan PlanRate(const EncoderSettings& settings);

struct I420Picture {
  const uint8_t* planes[3];
  int strides[3];
};

struct EncodedFrame {
  std::vector<uint8_t> data;  // NAL units, each behind a 4-byte big-endian length
  bool keyframe = false;
};

class ICodecBackend {
 public:
  virtual ~ICodecBackend() = default;
  // False with a reason when the codec refuses the settings.
  virtual bool Open(const EncoderSettings& settings, std::string* error) = 0;
  // Applies new rate settings between frames.
  virtual bool Reconfigure(const EncoderSettings& settings) = 0;
  // The stream's parameter sets, without start codes or lengths (H.264: SPS, PPS; HEVC: VPS,
  // SPS, PPS).
  virtual std::vector<std::vector<uint8_t>> ParameterSets() = 0;
  // One picture in, its access unit out. forcedQp < 0 leaves the quantiser to rate control.
  virtual bool Encode(const I420Picture& picture, int64_t sequence, bool forceKeyframe,
                      int forcedQp, EncodedFrame* out) = 0;
  virtual const char* EncoderId() const = 0;
};

std::unique_ptr<ICodecBackend> CreateX264Backend();
std::unique_ptr<ICodecBackend> CreateX265Backend();

// The thread count for a picture of this size under the bound of SetMaxEncoderThreads.
int ThreadsFor(int width, int height, int maxThreads);

}  // namespace VTStandIn
