// HEVC through libx265, set up for live streaming: no B-frames, no look-ahead, one frame encoder
// with wavefront rows on a bounded thread pool (so a frame leaves the encoder in the same call it
// came in), closed GOPs with IDR keyframes, no scene cuts.
#include <x265.h>

#include <cmath>
#include <string>

#include "videotoolbox/CodecBackend.h"

namespace VTStandIn {
namespace {

constexpr int kPoolThreadsPerSessionThread = 2;

void ApplyRate(const EncoderSettings& settings, x265_param* p) {
  const RatePlan plan = PlanRate(settings);
  if (plan.constantQuality) {
    p->rc.rateControlMode = X265_RC_CRF;
    p->rc.rfConstant = plan.crf;
  } else {
    p->rc.rateControlMode = X265_RC_ABR;
    p->rc.bitrate = plan.bitrateKbps;
  }
  p->rc.vbvMaxBitrate = plan.vbvMaxKbps;
  p->rc.vbvBufferSize = plan.vbvBufferKbit;
}

class X265Backend final : public ICodecBackend {
 public:
  ~X265Backend() override {
    if (encoder_ != nullptr) x265_encoder_close(encoder_);
    if (param_ != nullptr) x265_param_free(param_);
  }

  bool Open(const EncoderSettings& s, std::string* error) override {
    param_ = x265_param_alloc();
    if (param_ == nullptr) {
      *error = "x265_param_alloc failed";
      return false;
    }
    x265_param* p = param_;
    const char* preset = s.speedOverQuality ? "ultrafast" : "superfast";
    if (x265_param_default_preset(p, preset, "zerolatency") < 0) {
      *error = "x265 preset refused";
      return false;
    }
    p->logLevel = X265_LOG_ERROR;
    p->sourceWidth = s.width;
    p->sourceHeight = s.height;
    p->internalCsp = X265_CSP_I420;
    // Wavefront rows wait on the row above, so about half the pool idles at any moment: twice the
    // session's thread count kept HEVC at 1080p as fast as 16 threads (x264's slices stop gaining
    // at six). The text is read by x265_encoder_open and kept alive with the encoder.
    pools_ = std::to_string(s.threads * kPoolThreadsPerSessionThread);
    p->numaPools = pools_.c_str();
    p->frameNumThreads = 1;
    p->bframes = 0;
    p->lookaheadDepth = 0;
    const double fps = s.Fps();
    p->fpsNum = static_cast<uint32_t>(std::lround(fps * 1000));
    p->fpsDenom = 1000;
    p->keyframeMax = s.KeyframeInterval();
    p->keyframeMin = 1;
    p->scenecutThreshold = 0;
    p->bOpenGOP = 0;
    p->bAnnexB = 0;  // 4-byte big-endian lengths in front of each NAL unit
    p->bRepeatHeaders = 0;
    p->bEmitInfoSEI = 0;
    ApplyRate(s, p);
    if (x265_param_apply_profile(p, "main") < 0) {
      *error = "x265 profile refused";
      return false;
    }
    encoder_ = x265_encoder_open(p);
    if (encoder_ == nullptr) {
      *error = "x265_encoder_open failed";
      return false;
    }
    return true;
  }

  bool Reconfigure(const EncoderSettings& s) override {
    x265_param* p = x265_param_alloc();
    if (p == nullptr) return false;
    x265_encoder_parameters(encoder_, p);
    const bool wasCrf = p->rc.rateControlMode == X265_RC_CRF;
    ApplyRate(s, p);
    bool ok = (p->rc.rateControlMode == X265_RC_CRF) == wasCrf;
    if (ok) ok = x265_encoder_reconfig(encoder_, p) == 0;
    x265_param_free(p);
    return ok;
  }

  std::vector<std::vector<uint8_t>> ParameterSets() override {
    std::vector<std::vector<uint8_t>> sets;
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    if (x265_encoder_headers(encoder_, &nals, &count) < 0) return sets;
    for (uint32_t i = 0; i < count; ++i) {
      if (nals[i].type != NAL_UNIT_VPS && nals[i].type != NAL_UNIT_SPS &&
          nals[i].type != NAL_UNIT_PPS) {
        continue;
      }
      if (nals[i].sizeBytes <= 4) continue;
      sets.emplace_back(nals[i].payload + 4, nals[i].payload + nals[i].sizeBytes);
    }
    return sets;
  }

  bool Encode(const I420Picture& picture, int64_t sequence, bool forceKeyframe, int forcedQp,
              EncodedFrame* out) override {
    x265_picture in, result;
    x265_picture_init(param_, &in);
    x265_picture_init(param_, &result);
    for (int i = 0; i < 3; ++i) {
      in.planes[i] = const_cast<uint8_t*>(picture.planes[i]);
      in.stride[i] = picture.strides[i];
    }
    in.bitDepth = 8;
    in.colorSpace = X265_CSP_I420;
    in.pts = sequence;
    in.sliceType = forceKeyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
    in.forceqp = forcedQp >= 0 ? forcedQp + 1 : 0;
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    if (x265_encoder_encode(encoder_, &nals, &count, &in, &result) != 1 || count < 1) return false;
    // The payloads of one call lie back to back in memory.
    size_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) bytes += nals[i].sizeBytes;
    out->data.assign(nals[0].payload, nals[0].payload + bytes);
    out->keyframe = result.sliceType == X265_TYPE_IDR;
    return true;
  }

  const char* EncoderId() const override { return "org.videolan.x265 (software)"; }

 private:
  x265_param* param_ = nullptr;
  x265_encoder* encoder_ = nullptr;
  std::string pools_;
};

}  // namespace

std::unique_ptr<ICodecBackend> CreateX265Backend() { return std::make_unique<X265Backend>(); }

}  // namespace VTStandIn
