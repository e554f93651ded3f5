// The payloads a transmit instance sends to announce its stream. The phone parses these layouts
// byte by byte; every field is little-endian and every text is UTF-8 behind a one-byte length.
//
//   kStreamInfo (0x06), 10 bytes
//   0       2        4       6                 10
//   +-------+--------+-------+-----------------+
//   | width | height |  fps  |  frame cap (B)  |     u16 u16 u16 (each capped at 65535), u32
//   +-------+--------+-------+-----------------+
//
//   kSourceChanged (0x16), 8 bytes
//   0       2        4                 8
//   +-------+--------+-----------------+
//   | width | height |   fps (float32) |           u16 u16 (capped at 65535), IEEE-754 single
//   +-------+--------+-----------------+
//
//   kHostPlatform (0x36), 2 bytes:  | os (0 = macOS) | processor (0 = arm64, 1 = other) |
//   kAudioState   (0x39), 1 byte:   | 1 = audio to send, 0 = none |
//   kControlAck   (0x0F), 1 byte:   | the acknowledged opcode |
//
//   kEncoderInfo (0x37):  | n | n bytes of text |                    n <= 200
//
//   kEncoderEngineList (0x38):  | L | list (L bytes) |               L <= 255
//     list:  | count | entry 0 | entry 1 | ...
//     entry: | a | id (a B) | b | displayName (b B) | c | detail (c B) |   each string cut to 255 B
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "encode/IHardwareEncoder.h"

namespace Glasswing {

inline constexpr size_t kStreamInfoSize = 10;
inline constexpr size_t kSourceChangedSize = 8;
inline constexpr size_t kHostPlatformSize = 2;
inline constexpr size_t kAudioStateSize = 1;
inline constexpr size_t kControlAckSize = 1;
// The phone's label has room for this much of the encoder's description.
inline constexpr size_t kEncoderInfoMaxText = 200;
// The list travels behind a one-byte length, and its count is one byte too.
inline constexpr size_t kEngineListMaxBytes = 255;
inline constexpr size_t kEngineListMaxEngines = 255;
inline constexpr size_t kEngineStringMaxBytes = 255;

inline constexpr uint8_t kHostOsMacOS = 0;
inline constexpr uint8_t kProcessorArm64 = 0;  // the phone shows "Apple silicon"
inline constexpr uint8_t kProcessorOther = 1;  // the phone shows "Intel"

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "kSourceChanged carries an IEEE-754 single");

// Negative values count as 0, values above 65535 as 65535.
uint16_t CapToU16(int value);

std::array<uint8_t, kStreamInfoSize> BuildStreamInfo(int width, int height, int fps,
                                                     uint32_t frameCapBytes);
std::array<uint8_t, kSourceChangedSize> BuildSourceChanged(int width, int height, int fps);
std::array<uint8_t, kHostPlatformSize> BuildHostPlatform(uint8_t os, uint8_t processor);
std::array<uint8_t, kAudioStateSize> BuildAudioState(bool hasAudio);
std::array<uint8_t, kControlAckSize> BuildControlAck(uint8_t opcode);

// The first kEncoderInfoMaxText bytes of text (the text as it goes on the wire, without its
// length).
std::string EncoderInfoText(std::string_view text);
// The length byte and EncoderInfoText(text).
std::vector<uint8_t> BuildEncoderInfo(std::string_view text);

struct EngineListPayload {
  std::vector<uint8_t> payload;  // the whole message payload: L, then the list
  size_t entries = 0;            // engines the list carries (its count byte)
  size_t fullListBytes = 0;      // the list's size with every offered engine; above 255 = cut
  bool truncated() const { return fullListBytes > kEngineListMaxBytes; }
};

// At most kEngineListMaxEngines engines, each string cut to kEngineStringMaxBytes. A list that
// would be longer than kEngineListMaxBytes keeps only the leading engines that fit whole, and the
// count says how many that is: the phone reads exactly count entries, so a cut inside an entry
// would leave it reading past the end of the list.
EngineListPayload BuildEncoderEngineList(const std::vector<IHardwareEncoder::EngineInfo>& engines);

}  // namespace Glasswing
