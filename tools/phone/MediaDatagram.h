// Reading one media datagram (video to port 47101, audio to 47102).
//
//  0       4    5     6        8          12     16         18         20          22
//  +-------+----+-----+--------+----------+------+----------+----------+-----------+---------+-----------+
//  | GWV\2 |type|flags|frameNo | sequence | pts  | fragIndex| fragTotal| payloadLen| payload |
//  [sendTime]|
//  +-------+----+-----+--------+----------+------+----------+----------+-----------+---------+-----------+
//  all little-endian; flags: bit 0 keyframe, bit 1 sendTime trailer (u32) follows the payload,
//  bits 2-7 parity count P. Data fragments are indices 0..D-1 with D = fragTotal - P; parity
//  fragment D+k carries [u16 length of data fragment D-1][cm256 recovery block D+k of C bytes],
//  where C is the fragment size, and never a trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Glasswing::Phone {

constexpr size_t kMediaHeaderSize = 22;
constexpr size_t kSendTimeSize = 4;
constexpr uint8_t kMediaMagic[4] = {'G', 'W', 'V', 0x02};

enum class MediaType : uint8_t { Video = 1, Audio = 2 };

struct MediaDatagram {
  MediaType type = MediaType::Video;
  uint8_t flags = 0;
  uint16_t frameNumber = 0;
  uint32_t sequence = 0;
  uint32_t pts = 0;
  uint16_t fragmentIndex = 0;
  uint16_t fragmentTotal = 0;
  uint16_t payloadLength = 0;
  const uint8_t* payload = nullptr;  // points into the datagram given to ParseMediaDatagram
  bool hasSendTime = false;
  uint32_t sendTime = 0;

  bool Keyframe() const { return (flags & 0x01) != 0; }
  uint8_t ParityCount() const { return static_cast<uint8_t>(flags >> 2); }
  uint16_t DataCount() const { return static_cast<uint16_t>(fragmentTotal - ParityCount()); }
  bool IsParity() const { return fragmentIndex >= DataCount(); }
};

// nullopt for anything that is not a well-formed datagram: short, wrong magic or type, an index
// outside the frame, no data fragment, a length that disagrees with the datagram's size, a parity
// fragment with a trailer or without room for its length field and one block byte.
std::optional<MediaDatagram> ParseMediaDatagram(const uint8_t* data, size_t length);

}  // namespace Glasswing::Phone
