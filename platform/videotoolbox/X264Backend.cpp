// H.264 through libx264, set up for live streaming: no B-frames, no look-ahead, sliced threads
// (so a frame leaves the encoder in the same call it came in), IDR keyframes, no scene cuts.
#include <cstdint>  // x264.h needs it first

#include <x264.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "oslog/OsLog.h"
#include "videotoolbox/CodecBackend.h"

namespace VTStandIn {
namespace {

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = OsLog::Create("com.glasswing.standin", "x264");
  return handle;
}

// x264 numbers its levels so that a higher one is chattier, so the comparison drops info and debug
// lines and keeps warnings and errors. vsnprintf bounds the text, cutting a message after 511
// characters.
void LogFromX264(void*, int level, const char* format, va_list args) {
  if (level > X264_LOG_WARNING) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  GW_LOG(Log(), level == X264_LOG_ERROR ? OsLog::Level::Error : OsLog::Level::Default, "%s", line);
}

// Open and Reconfigure both go through here, so the first settings and later changes follow the
// same plan. Only the field of the chosen method is written; the VBV pair is set in both cases,
// and zeros there turn x264's VBV off.
void ApplyRate(const EncoderSettings& settings, x264_param_t* p) {
  const RatePlan plan = PlanRate(settings);
  if (plan.constantQuality) {
    p->rc.i_rc_method = X264_RC_CRF;
    p->rc.f_rf_constant = static_cast<float>(plan.crf);
  } else {
    p->rc.i_rc_method = X264_RC_ABR;
    p->rc.i_bitrate = plan.bitrateKbps;
  }
  p->rc.i_vbv_max_bitrate = plan.vbvMaxKbps;
  p->rc.i_vbv_buffer_size = plan.vbvBufferKbit;
}

class X264Backend final : public ICodecBackend {
 public:
  ~X264Backend() override {
    if (encoder_ != nullptr) x264_encoder_close(encoder_);
  }

  bool Open(const EncoderSettings& s, std::string* error) override {
    x264_param_t p;
    const char* preset = s.speedOverQuality ? "ultrafast" : "veryfast";
    // Filling in the preset overwrites the whole struct, so it has to come before the individual
    // assignments below.
    if (x264_param_default_preset(&p, preset, "zerolatency") < 0) {
      *error = "x264 preset refused";
      return false;
    }
    p.pf_log = LogFromX264;
    p.i_log_level = X264_LOG_WARNING;
    p.i_width = s.width;
    p.i_height = s.height;
    p.i_csp = X264_CSP_I420;
    p.i_threads = s.threads;
    p.b_sliced_threads = 1;
    p.i_lookahead_threads = 1;
    p.i_bframe = 0;
    p.rc.i_lookahead = 0;
    p.i_sync_lookahead = 0;
    p.b_vfr_input = 0;
    const double fps = s.Fps();
    // The time base is the inverse of the frame rate, which makes one tick one frame and lets
    // Encode pass a plain sequence number as pts. At 29.97 fps the rate is 29970/1000 and a tick
    // is 1000/29970 s.
    p.i_fps_num = static_cast<uint32_t>(std::lround(fps * 1000));
    p.i_fps_den = 1000;
    p.i_timebase_num = p.i_fps_den;
    p.i_timebase_den = p.i_fps_num;
    p.i_keyint_max = s.KeyframeInterval();
    p.i_keyint_min = 1;
    p.i_scenecut_threshold = 0;
    p.b_open_gop = 0;
    p.b_annexb = 0;  // 4-byte big-endian lengths in front of each NAL unit
    p.b_repeat_headers = 0;
    // A negative value keeps the preset's choice, and ultrafast switches CABAC off.
    if (s.entropyCabac >= 0) p.b_cabac = s.entropyCabac;
    if (s.maxSliceBytes > 0) p.i_slice_max_size = s.maxSliceBytes;
    ApplyRate(s, &p);
    const char* profile = "high";
    if (s.profile == EncoderSettings::Profile::H264Baseline) profile = "baseline";
    if (s.profile == EncoderSettings::Profile::H264Main) profile = "main";
    // Applied last because a profile restricts what is already set: baseline turns CABAC off even
    // if the settings asked for it.
    if (x264_param_apply_profile(&p, profile) < 0) {
      *error = "x264 profile refused";
      return false;
    }
    encoder_ = x264_encoder_open(&p);
    if (encoder_ == nullptr) {
      *error = "x264_encoder_open failed";
      return false;
    }
    return true;
  }

  bool Reconfigure(const EncoderSettings& s) override {
    x264_param_t p;
    // Starting from the encoder's current parameters leaves everything but the rate fields as it
    // was. The copy is local, so a refused change of method does not touch the encoder.
    x264_encoder_parameters(encoder_, &p);
    const bool wasCrf = p.rc.i_rc_method == X264_RC_CRF;
    ApplyRate(s, &p);
    // The rate-control method itself is fixed for the encoder's life.
    if ((p.rc.i_rc_method == X264_RC_CRF) != wasCrf) return false;
    return x264_encoder_reconfig(encoder_, &p) == 0;
  }

  std::vector<std::vector<uint8_t>> ParameterSets() override {
    std::vector<std::vector<uint8_t>> sets;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder_, &nals, &count) < 0) return sets;
    for (int i = 0; i < count; ++i) {
      if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
      // The first four bytes are the length prefix, so a 30-byte payload yields a 26-byte set.
      if (nals[i].i_payload <= 4) continue;
      sets.emplace_back(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
    }
    return sets;
  }

  bool Encode(const I420Picture& picture, int64_t sequence, bool forceKeyframe, int forcedQp,
              EncodedFrame* out) override {
    x264_picture_t in, result;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      // x264's plane pointers are not const, but the encoder copies the picture and does not write
      // to it.
      in.img.plane[i] = const_cast<uint8_t*>(picture.planes[i]);
      in.img.i_stride[i] = picture.strides[i];
    }
    in.i_pts = sequence;
    in.i_type = forceKeyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // The field holds the quantiser plus one because zero means automatic: 10 is passed as 11, and
    // 0 as 1.
    in.i_qpplus1 = forcedQp >= 0 ? forcedQp + 1 : X264_QP_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(encoder_, &nals, &count, &in, &result);
    // Zero bytes means x264 kept the frame back, which counts as a failure here just as a negative
    // error does.
    if (bytes <= 0 || count < 1) return false;
    // The payloads of one call lie back to back in memory.
    out->data.assign(nals[0].p_payload, nals[0].p_payload + bytes);
    out->keyframe = result.b_keyframe != 0;
    return true;
  }

  const char* EncoderId() const override { return "org.videolan.x264 (software)"; }

 private:
  // Null until Open succeeds; the encoding methods use it unchecked, so they may run only after
  // that.
  x264_t* encoder_ = nullptr;
};

}  // namespace

std::unique_ptr<ICodecBackend> CreateX264Backend() { return std::make_unique<X264Backend>(); }

}  // namespace VTStandIn
