/*
 * Decodes the payload of an audio frame into floats, all or nothing.
 */
#include "phone/MediaFrame.h"

#include <cstring>

#include "phone/ByteOrder.h"

namespace Glasswing::Phone {

std::optional<AudioBlock> ParseAudioBlock(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 8) return std::nullopt;
  AudioBlock b;
  b.sampleRate = ReadU32(data);
  b.channels = data[4];
  b.bitsPerSample = ReadU16(data + 5);
  if (b.channels == 0 || b.bitsPerSample != 32) return std::nullopt;
  const size_t body = length - 8;
  // One sample frame takes 4 bytes per channel: in stereo a 20-byte body is refused, while an
  // empty one passes with no samples.
  if (body % (4u * b.channels) != 0) return std::nullopt;
  b.samples.resize(body / 4);
  for (size_t i = 0; i < b.samples.size(); ++i) {
    const uint32_t bits = ReadU32(data + 8 + 4 * i);
    std::memcpy(&b.samples[i], &bits, sizeof(float));
  }
  return b;
}

}  // namespace Glasswing::Phone
