#include "phone/VideoDecoder.h"

#include <cstddef>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace Glasswing::Phone {
namespace {

// Calls f(first byte index) for each NAL unit behind a 00 00 01 start code (the 4-byte form ends
// in the same three bytes).
template <typename F>
void ForEachNal(const uint8_t* data, size_t length, F&& f) {
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      f(i + 3);
      i += 2;
    }
  }
}

}  // namespace

const char* VideoCodecName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::H264:
      return "H.264";
    case VideoCodec::Hevc:
      return "HEVC";
    case VideoCodec::Unknown:
      break;
  }
  return "unknown";
}

VideoCodec DetectCodec(const uint8_t* data, size_t length) {
  VideoCodec found = VideoCodec::Unknown;
  ForEachNal(data, length, [&](size_t at) {
    if (found != VideoCodec::Unknown || at + 1 >= length) return;
    const uint8_t b0 = data[at];
    const uint8_t b1 = data[at + 1];
    if (b0 & 0x80) return;  // forbidden_zero_bit
    // HEVC header: type in bits 1-6, layer id across bit 0 and the next byte's top five bits,
    // temporal id + 1 (never 0) in the next byte's low three bits.
    if (((b0 >> 1) & 0x3F) == 32 && (b0 & 1) == 0 && (b1 >> 3) == 0 && (b1 & 7) != 0) {
      found = VideoCodec::Hevc;
    } else if ((b0 & 0x1F) == 7) {
      found = VideoCodec::H264;
    }
  });
  return found;
}

std::unique_ptr<VideoDecoder> VideoDecoder::Create(VideoCodec codec, int threads) {
  const AVCodecID id = codec == VideoCodec::H264   ? AV_CODEC_ID_H264
                       : codec == VideoCodec::Hevc ? AV_CODEC_ID_HEVC
                                                   : AV_CODEC_ID_NONE;
  if (id == AV_CODEC_ID_NONE) return nullptr;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (decoder == nullptr) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (context != nullptr) {
    context->thread_count = threads < 0 ? 1 : threads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (context == nullptr || frame == nullptr || packet == nullptr ||
      avcodec_open2(context, decoder, nullptr) < 0) {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return nullptr;
  }
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(codec, context, frame, packet));
}

VideoDecoder::~VideoDecoder() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

void VideoDecoder::SetLibraryLogQuiet(bool quiet) {
  av_log_set_level(quiet ? AV_LOG_FATAL : AV_LOG_INFO);
}

void VideoDecoder::Receive(std::vector<DecodedPicture>& out) {
  while (avcodec_receive_frame(context_, frame_) == 0) {
    DecodedPicture p;
    p.width = frame_->width;
    p.height = frame_->height;
    p.tag = frame_->pts;
    p.corrupt = (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0;
    // The 8-bit formats the phone's decoders give out all start with a full-size luma plane.
    const bool eightBitLuma =
        frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P ||
        frame_->format == AV_PIX_FMT_YUV422P || frame_->format == AV_PIX_FMT_YUV444P ||
        frame_->format == AV_PIX_FMT_NV12;
    if (keepLuma_ && eightBitLuma && frame_->data[0] && p.width > 0 && p.height > 0) {
      p.luma.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
      for (int y = 0; y < p.height; ++y) {
        std::memcpy(&p.luma[static_cast<size_t>(y) * static_cast<size_t>(p.width)],
                    frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0],
                    static_cast<size_t>(p.width));
      }
    }
    out.push_back(std::move(p));
    av_frame_unref(frame_);
  }
}

bool VideoDecoder::Decode(const uint8_t* data, size_t length, int64_t tag,
                          std::vector<DecodedPicture>& out) {
  if (length == 0 || length > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    return false;
  av_packet_unref(packet_);
  // av_new_packet zeroes the padding the bitstream readers may read past the end.
  if (av_new_packet(packet_, static_cast<int>(length)) < 0) return false;
  std::memcpy(packet_->data, data, length);
  packet_->pts = tag;
  packet_->dts = tag;
  int r = avcodec_send_packet(context_, packet_);
  if (r == AVERROR(EAGAIN)) {
    // The decoder's output is full: take what it holds, then it accepts the unit.
    Receive(out);
    r = avcodec_send_packet(context_, packet_);
  }
  Receive(out);
  av_packet_unref(packet_);
  return r == 0;
}

void VideoDecoder::Drain(std::vector<DecodedPicture>& out) {
  if (avcodec_send_packet(context_, nullptr) == 0) Receive(out);
  avcodec_flush_buffers(context_);
}

}  // namespace Glasswing::Phone
