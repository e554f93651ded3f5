// The audio block: the payload one batch of host audio travels in, cut into audio datagrams (type
// 2, no parity) like a video frame. The phone decodes this layout; every byte is a contract.
//
//   0            4      5          7      8
//   +------------+------+----------+------+------------------------------------------------+
//   | sampleRate | chan | bits=32  | 0    | f32 samples interleaved: s0c0 s0c1 .. s1c0 ..   |
//   +------------+------+----------+------+------------------------------------------------+
//   sampleRate u32 Hz, chan u8, bits u16 (always 32), one reserved zero byte, then
//   frames x chan IEEE-754 single floats, little-endian. A channel without a buffer sends 0.0.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Glasswing {

inline constexpr size_t kAudioBlockHeaderSize = 8;
inline constexpr uint16_t kAudioBitsPerSample = 32;
inline constexpr size_t kAudioSampleBytes = 4;
// The header's channel field is one byte.
inline constexpr uint32_t kMaxAudioBlockChannels = 255;
static_assert(sizeof(float) == kAudioSampleBytes && std::numeric_limits<float>::is_iec559,
              "audio samples travel as IEEE-754 single floats");

// Header plus samples; 0 when the block cannot be built (no frames, no channels, more channels
// than the header can say, or a size beyond size_t).
size_t AudioBlockSize(uint32_t frames, uint32_t channelCount);

// Fills `out` (resized to AudioBlockSize) with the block; false, leaving `out` empty, when
// AudioBlockSize is 0 or `channels` is null. channels[c] may be null (silence on that channel).
bool BuildAudioBlock(uint32_t sampleRate, const float* const* channels, uint32_t frames,
                     uint32_t channelCount, std::vector<uint8_t>& out);

// The most bytes of a block one audio frame group may carry: FragmentAndSend numbers at most
// 65535 fragments of `chunk` bytes (chunk outside 1..1440 counts as 1440). Ordinary blocks are
// one piece.
size_t AudioPieceLimit(size_t chunk);

}  // namespace Glasswing
