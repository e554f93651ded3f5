// Encoded test streams for the decoder tests, made by libavcodec's own x264 and x265 wrappers (not
// by the plug-in's encoder): Annex-B access units of a moving pattern, with the key flag of each.
#pragma once

#include <cstdint>
#include <vector>

#include "phone/VideoDecoder.h"

namespace Glasswing::Phone::Testing {

struct EncodedUnit {
  std::vector<uint8_t> data;
  bool keyframe = false;
};

// `count` units of width x height; a keyframe every `gop` frames. Empty when the encoder is
// missing. Single-threaded encoders, so that sanitizer runs see nothing of theirs.
std::vector<EncodedUnit> EncodeTestStream(VideoCodec codec, int width, int height, int count,
                                          int gop);

}  // namespace Glasswing::Phone::Testing
