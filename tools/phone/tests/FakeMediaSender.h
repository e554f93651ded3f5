// Handcrafted media datagrams for the tests, built from the wire description with cm256 called
// directly for the parity, and a UDP socket that sends them to the phone on loopback.
//
//  0       4    5     6        8          12     16         18         20          22
//  | GWV\2 |type|flags|frameNo | sequence | pts  | fragIndex| fragTotal| payloadLen| payload |
//  [sendTime]
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Glasswing::Phone::Testing {

using Bytes = std::vector<uint8_t>;

struct FrameSpec {
  uint8_t type = 1;  // 1 video, 2 audio
  bool keyframe = false;
  uint8_t parity = 0;  // P
  uint16_t frameNumber = 0;
  uint32_t firstSequence = 0;
  uint32_t pts = 0;
  size_t fragmentSize = 1440;        // C
  std::optional<uint32_t> sendTime;  // trailer on data fragments when set
};

// The frame's datagrams in wire order: D data fragments, then P parity fragments.
std::vector<Bytes> MakeFrameDatagrams(const FrameSpec& spec, const Bytes& frame);

// Deterministic frame contents.
Bytes PatternBytes(size_t length, uint32_t seed);

class UdpSender {
 public:
  UdpSender();
  ~UdpSender();
  bool SendTo(uint16_t port, const Bytes& datagram);

 private:
  int fd_ = -1;
};

}  // namespace Glasswing::Phone::Testing
