// The phone's video decoder: one libavcodec H.264 or HEVC decoder fed with the Annex-B access units
// the frames carry, plus the look at a unit's parameter sets that tells which of the two it is.
//
// Threads: a VideoDecoder is used by one thread at a time (the decoding sink's worker).
// DetectCodec is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace Glasswing::Phone {

enum class VideoCodec { Unknown, H264, Hevc };
// "H.264", "HEVC", "unknown".
const char* VideoCodecName(VideoCodec codec);

// The codec of an Annex-B access unit, told by its parameter sets: an H.264 sequence parameter set
// (NAL type 7) or an HEVC video parameter set (NAL type 32, base layer). Units without parameter
// sets (every frame but a keyframe) give Unknown: the stream keeps the codec it has.
VideoCodec DetectCodec(const uint8_t* data, size_t length);

struct DecodedPicture {
  int width = 0;
  int height = 0;
  int64_t tag = 0;       // the tag of the access unit the picture came from
  bool corrupt = false;  // the decoder concealed damage (a reference was missing)
  // The picture's 8-bit luma plane, width bytes a row, when the decoder was asked to keep it.
  std::vector<uint8_t> luma;
};

class VideoDecoder {
 public:
  // threads: libavcodec's worker count (0: as many as it likes). Null when libavcodec has no
  // decoder for the codec or cannot open it.
  static std::unique_ptr<VideoDecoder> Create(VideoCodec codec, int threads);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  VideoCodec Codec() const { return codec_; }

  // Feeds one access unit; the pictures it lets out (not necessarily this unit's: frame threads
  // hold some back) are appended to `out`. False when the decoder refused the unit.
  bool Decode(const uint8_t* data, size_t length, int64_t tag, std::vector<DecodedPicture>& out);
  // End of stream: lets out every picture still held back. The decoder takes new units afterwards.
  void Drain(std::vector<DecodedPicture>& out);

  // libavcodec reports every damaged macroblock on stderr, which buries a program's own output
  // under loss. Quiet keeps only its fatal messages. Process-wide.
  static void SetLibraryLogQuiet(bool quiet);

  // From now on each picture carries its luma plane (for a reader of what the picture shows).
  void KeepLuma(bool keep) { keepLuma_ = keep; }

 private:
  VideoDecoder(VideoCodec codec, AVCodecContext* context, AVFrame* frame, AVPacket* packet)
      : codec_(codec), context_(context), frame_(frame), packet_(packet) {}
  void Receive(std::vector<DecodedPicture>& out);

  VideoCodec codec_;
  AVCodecContext* context_;
  AVFrame* frame_;
  AVPacket* packet_;
  bool keepLuma_ = false;
};

}  // namespace Glasswing::Phone
