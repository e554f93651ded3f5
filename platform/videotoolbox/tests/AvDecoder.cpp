/*
 * Feeds compressed access units to libavcodec and copies out the luma of the pictures that come
 * back. Decode sends one unit and Flush sends the end-of-stream signal; both then go through
 * Drain, which empties the decoder. The codec context, packet and frame are kept in one state
 * object and reused between calls. Two free functions complete the checks: one measures how close
 * two planes are, the other lists NAL unit types.
 */
#include "videotoolbox/tests/AvDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>

namespace TestSupport {

struct AvDecoder::State {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
};

AvDecoder::AvDecoder(Codec codec) : state_(std::make_unique<State>()) {
  const AVCodec* decoder =
      avcodec_find_decoder(codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (decoder == nullptr) {
    error_ = "no decoder";
    return;
  }
  state_->context = avcodec_alloc_context3(decoder);
  // Frame threading would delay output by several units, so a single thread is used together with
  // the low-delay flag.
  state_->context->thread_count = 1;
  state_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // These flags make libavcodec report damaged input as an error where it might otherwise conceal
  // it.
  state_->context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
  if (avcodec_open2(state_->context, decoder, nullptr) < 0) {
    error_ = "avcodec_open2 failed";
    return;
  }
  state_->packet = av_packet_alloc();
  state_->frame = av_frame_alloc();
  ok_ = state_->packet != nullptr && state_->frame != nullptr;
}

AvDecoder::~AvDecoder() {
  av_frame_free(&state_->frame);
  av_packet_free(&state_->packet);
  avcodec_free_context(&state_->context);
}

bool AvDecoder::Decode(const uint8_t* data, size_t size, std::vector<DecodedPicture>* out) {
  if (!ok_) return false;
  // libavcodec reads a little past the end of its input, so the bytes are copied into a packet
  // allocated with padding.
  if (av_new_packet(state_->packet, static_cast<int>(size)) < 0) {
    error_ = "av_new_packet failed";
    return false;
  }
  std::memcpy(state_->packet->data, data, size);
  const int sent = avcodec_send_packet(state_->context, state_->packet);
  av_packet_unref(state_->packet);
  if (sent < 0) {
    error_ = "avcodec_send_packet failed: " + std::to_string(sent);
    return false;
  }
  return Drain(out);
}

bool AvDecoder::Flush(std::vector<DecodedPicture>* out) {
  if (!ok_) return false;
  // A null packet starts draining; libavcodec then refuses further data, so Flush comes last.
  if (avcodec_send_packet(state_->context, nullptr) < 0) return false;
  return Drain(out);
}

bool AvDecoder::Drain(std::vector<DecodedPicture>* out) {
  for (;;) {
    const int received = avcodec_receive_frame(state_->context, state_->frame);
    // EAGAIN means more input is needed and EOF that draining is finished; both are normal ends.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) {
      error_ = "avcodec_receive_frame failed: " + std::to_string(received);
      return false;
    }
    AVFrame* f = state_->frame;
    if (f->decode_error_flags != 0) {
      error_ = "corrupt picture";
      av_frame_unref(f);
      return false;
    }
    DecodedPicture picture;
    picture.width = f->width;
    picture.height = f->height;
    picture.keyframe = f->key_frame != 0;
    picture.luma.resize(static_cast<size_t>(f->width) * f->height);
    // Copied row by row because linesize may be larger than the width.
    for (int y = 0; y < f->height; ++y) {
      std::memcpy(picture.luma.data() + static_cast<size_t>(y) * f->width,
                  f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                  static_cast<size_t>(f->width));
    }
    out->push_back(std::move(picture));
    av_frame_unref(f);
  }
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Planes of unequal size, or empty ones, score 0. For scale, a difference of 1 in every sample
  // gives about 48.1 dB.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

std::vector<int> NalTypes(const uint8_t* data, size_t size, bool hevc) {
  std::vector<int> types;
  for (size_t i = 0; i + 4 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
      // H.264 keeps the type in the low five bits (0x67 gives 7), HEVC in the six bits above the
      // lowest (0x40 gives 32).
      types.push_back(hevc ? (data[i + 4] >> 1) & 0x3f : data[i + 4] & 0x1f);
      i += 3;
    }
  }
  return types;
}

}  // namespace TestSupport
