/*
 * Draws a moving pattern frame by frame, encodes it with x264 or x265 through libavcodec and
 * returns the packets as separate units. EncodeTestStream sets up the encoder and sends the
 * frames, and Collect empties the encoder after each one and once more after the flush.
 */
#include "TestStream.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace Glasswing::Phone::Testing {
namespace {

// Stops when the encoder wants more input or has ended. The bytes are copied because the unref
// gives the packet's buffer back.
void Collect(AVCodecContext* c, AVPacket* p, std::vector<EncodedUnit>& out) {
  while (avcodec_receive_packet(c, p) == 0) {
    out.push_back(
        {std::vector<uint8_t>(p->data, p->data + p->size), (p->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(p);
  }
}

}  // namespace

std::vector<EncodedUnit> EncodeTestStream(VideoCodec codec, int width, int height, int count,
                                          int gop) {
  std::vector<EncodedUnit> out;
  const AVCodec* encoder =
      avcodec_find_encoder_by_name(codec == VideoCodec::H264 ? "libx264" : "libx265");
  if (encoder == nullptr) return out;
  AVCodecContext* c = avcodec_alloc_context3(encoder);
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 30};
  c->framerate = AVRational{30, 1};
  c->gop_size = gop;
  // Without B-frames the units come out in the order in which the frames went in.
  c->max_b_frames = 0;
  c->thread_count = 1;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  if (codec == VideoCodec::Hevc) {
    const std::string params =
        "log-level=none:pools=none:frame-threads=1:keyint=" + std::to_string(gop) +
        ":min-keyint=" + std::to_string(gop);
    av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
  }
  // If the encoder does not open, the result is empty, as when it is missing.
  if (avcodec_open2(c, encoder, nullptr) == 0) {
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    for (int n = 0; n < count; ++n) {
      // The encoder may still hold the last frame's buffer; this gives f a buffer of its own
      // before it is drawn over.
      av_frame_make_writable(f);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
          f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 4 * n);
      }
      for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < height / 2; ++y) {
          for (int x = 0; x < width / 2; ++x) {
            f->data[plane][y * f->linesize[plane] + x] = static_cast<uint8_t>(128 + plane * n);
          }
        }
      }
      f->pts = n;
      if (avcodec_send_frame(c, f) < 0) break;
      Collect(c, p, out);
    }
    // A null frame tells the encoder that no more will come, so it releases what it still holds.
    avcodec_send_frame(c, nullptr);
    Collect(c, p, out);
  }
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
}

}  // namespace Glasswing::Phone::Testing
