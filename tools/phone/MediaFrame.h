// A whole frame rebuilt from its datagrams, and the hook through which the phone hands frames on
// (to a decoder, a file, a test).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "phone/MediaDatagram.h"

namespace Glasswing::Phone {

struct MediaFrame {
  MediaType type = MediaType::Video;
  uint16_t frameNumber = 0;
  uint32_t pts = 0;
  bool keyframe = false;
  bool recovered = false;          // rebuilt with parity
  uint16_t fragmentsRebuilt = 0;   // data fragments that came from parity
  uint16_t dataFragments = 0;      // D
  uint16_t parityFragments = 0;    // P as the header announced it
  std::vector<uint8_t> data;       // video: one Annex-B access unit; audio: one audio block
  int64_t firstArrivalMicros = 0;  // receiver clock
  int64_t completedMicros = 0;
};

// Receives what the phone rebuilds. Called on the media receiver's thread, one call at a time,
// with no lock of the receiver held; an implementation must not call back into the receiver's
// Stop. Later decoders (libavcodec) plug in here.
class IFrameSink {
 public:
  virtual ~IFrameSink() = default;
  virtual void OnFrame(const MediaFrame& frame) = 0;
  // A frame given up: some of its datagrams came but too few to rebuild it.
  virtual void OnFrameLost(MediaType /*type*/, uint16_t /*frameNumber*/) {}
};

// Audio block (the payload of an audio frame):
//   [u32 sample rate][u8 channels][u16 bits per sample = 32][u8 reserved][f32 samples, interleaved]
struct AudioBlock {
  uint32_t sampleRate = 0;
  uint8_t channels = 0;
  uint16_t bitsPerSample = 0;
  std::vector<float> samples;  // interleaved
  size_t FrameCount() const { return channels ? samples.size() / channels : 0; }
};
// nullopt when the block is shorter than its header, has no channel, is not 32-bit, or its samples
// do not fill whole sample frames.
std::optional<AudioBlock> ParseAudioBlock(const uint8_t* data, size_t length);

}  // namespace Glasswing::Phone
