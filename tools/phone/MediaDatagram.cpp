/*
 * Checks one received datagram field by field and fills a MediaDatagram without copying the
 * payload, so the result is usable only as long as the caller's buffer stays unchanged.
 */
#include "phone/MediaDatagram.h"

#include "phone/ByteOrder.h"

namespace Glasswing::Phone {

std::optional<MediaDatagram> ParseMediaDatagram(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kMediaHeaderSize) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    if (data[i] != kMediaMagic[i]) return std::nullopt;
  }
  MediaDatagram d;
  if (data[4] != 1 && data[4] != 2) return std::nullopt;
  d.type = static_cast<MediaType>(data[4]);
  d.flags = data[5];
  d.frameNumber = ReadU16(data + 6);
  d.sequence = ReadU32(data + 8);
  d.pts = ReadU32(data + 12);
  d.fragmentIndex = ReadU16(data + 16);
  d.fragmentTotal = ReadU16(data + 18);
  d.payloadLength = ReadU16(data + 20);
  d.hasSendTime = (d.flags & 0x02) != 0;

  // Has to precede IsParity, as DataCount would wrap if P exceeded the total. Flags 0x0A mean P =
  // 2 plus a trailer: fragTotal 12 leaves D = 10, fragTotal 2 is refused.
  if (d.fragmentTotal == 0 || d.ParityCount() >= d.fragmentTotal) return std::nullopt;
  if (d.fragmentIndex >= d.fragmentTotal) return std::nullopt;
  const size_t expected = kMediaHeaderSize + d.payloadLength + (d.hasSendTime ? kSendTimeSize : 0);
  if (length != expected) return std::nullopt;
  if (d.IsParity()) {
    if (d.hasSendTime || d.payloadLength < 3) return std::nullopt;
  } else if (d.payloadLength == 0) {
    return std::nullopt;
  }
  d.payload = data + kMediaHeaderSize;
  if (d.hasSendTime) d.sendTime = ReadU32(data + kMediaHeaderSize + d.payloadLength);
  return d;
}

}  // namespace Glasswing::Phone
