/*
 * Serialises per-channel float buffers into one interleaved byte block. BuildAudioBlock takes both
 * its size and its verdict on the counts from AudioBlockSize, then writes the header and samples
 * through byte-wise helpers, so the layout does not depend on the host's byte order.
 * AudioPieceLimit stands apart and only does arithmetic on a fragment size.
 */
#include "transmit/AudioBlock.h"

#include <cstring>

#include "net/MediaPacket.h"

namespace Glasswing {

namespace {

void PutU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

size_t AudioBlockSize(uint32_t frames, uint32_t channelCount) {
  if (frames == 0 || channelCount == 0 || channelCount > kMaxAudioBlockChannels) return 0;
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  const size_t samples = size_t{frames} * channelCount;  // both below 2^32, channels below 2^8
  // Dividing the room left keeps the test itself from overflowing. 480 frames of 2 channels pass
  // and give 8 + 960 x 4 = 3848 bytes.
  if (samples > (kMax - kAudioBlockHeaderSize) / kAudioSampleBytes) return 0;
  return kAudioBlockHeaderSize + samples * kAudioSampleBytes;
}

bool BuildAudioBlock(uint32_t sampleRate, const float* const* channels, uint32_t frames,
                     uint32_t channelCount, std::vector<uint8_t>& out) {
  out.clear();
  const size_t size = AudioBlockSize(frames, channelCount);
  if (size == 0 || channels == nullptr) return false;
  out.resize(size);
  uint8_t* p = out.data();
  PutU32(p, sampleRate);
  p[4] = static_cast<uint8_t>(channelCount);
  PutU16(p + 5, kAudioBitsPerSample);
  p[7] = 0;
  p += kAudioBlockHeaderSize;
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channelCount; ++c) {
      const float sample = channels[c] != nullptr ? channels[c][i] : 0.0f;
      uint32_t bits;
      // Copies the bit pattern without breaking aliasing rules; 1.0f is 0x3F800000 and goes out as
      // 00 00 80 3F.
      std::memcpy(&bits, &sample, sizeof bits);
      PutU32(p, bits);
      p += kAudioSampleBytes;
    }
  }
  return true;
}

size_t AudioPieceLimit(size_t chunk) {
  if (chunk < 1 || chunk > kMaxFragmentPayload) chunk = kMaxFragmentPayload;
  return chunk * kMaxFragments;
}

}  // namespace Glasswing
