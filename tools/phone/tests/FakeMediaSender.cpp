/*
 * Builds the datagrams of one media frame and sends datagrams over UDP on loopback.
 * MakeFrameDatagrams cuts the frame into fragments behind 22-byte headers, then runs cm256 over a
 * zero-padded copy for the parity, with sequence numbers running on through both. The result is a
 * plain list, so a test can drop, reorder or alter entries before passing them on.
 */
#include "FakeMediaSender.h"

#include <arpa/inet.h>
#include <cm256cc/cm256.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Glasswing::Phone::Testing {
namespace {

// Multi-byte header fields go low byte first, and b must already reach past the bytes written.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Header(const FrameSpec& s, uint8_t flags, uint32_t sequence, uint16_t index, uint16_t total,
             uint16_t payloadLength) {
  Bytes h(22, 0);
  h[0] = 'G';
  h[1] = 'W';
  h[2] = 'V';
  h[3] = 0x02;
  h[4] = s.type;
  h[5] = flags;
  Put16(h, 6, s.frameNumber);
  Put32(h, 8, sequence);
  Put32(h, 12, s.pts);
  Put16(h, 16, index);
  Put16(h, 18, total);
  Put16(h, 20, payloadLength);
  return h;
}

}  // namespace

std::vector<Bytes> MakeFrameDatagrams(const FrameSpec& s, const Bytes& frame) {
  const size_t c = s.fragmentSize;
  // Rounds up: 3000 bytes at 1440 give 4439 / 1440 = 3 fragments, the last holding 120 bytes.
  const size_t d = (frame.size() + c - 1) / c;
  const size_t p = s.parity;
  const uint16_t total = static_cast<uint16_t>(d + p);
  const uint8_t keyBit = s.keyframe ? 1 : 0;
  std::vector<Bytes> out;
  uint32_t seq = s.firstSequence;
  for (size_t i = 0; i < d; ++i) {
    const size_t begin = i * c;
    const size_t len = std::min(c, frame.size() - begin);
    // Bit 0 is the keyframe, bit 1 the trailer, and the parity count sits above them, so a count
    // over 63 would not fit.
    const uint8_t flags = static_cast<uint8_t>(keyBit | (s.sendTime ? 2 : 0) | (p << 2));
    Bytes dg = Header(s, flags, seq++, static_cast<uint16_t>(i), total, static_cast<uint16_t>(len));
    dg.insert(dg.end(), frame.begin() + static_cast<long>(begin),
              frame.begin() + static_cast<long>(begin + len));
    if (s.sendTime) {
      // The trailer follows the payload and is not counted in the header's payload length.
      dg.resize(dg.size() + 4);
      Put32(dg, dg.size() - 4, *s.sendTime);
    }
    out.push_back(std::move(dg));
  }
  if (p == 0) return out;

  // cm256 works on blocks of equal size, so the short last fragment is filled up with zeros.
  Bytes padded(d * c, 0);
  std::memcpy(padded.data(), frame.data(), frame.size());
  std::vector<CM256::cm256_block> originals(d);
  for (size_t i = 0; i < d; ++i) {
    originals[i].Block = padded.data() + i * c;
    originals[i].Index = static_cast<unsigned char>(i);
  }
  Bytes recovery(p * c, 0);
  CM256 cm;
  CM256::cm256_encoder_params params{static_cast<int>(d), static_cast<int>(p), static_cast<int>(c)};
  if (!cm.isInitialized() || cm.cm256_encode(params, originals.data(), recovery.data()) != 0)
    return {};
  // A rebuilt last block still has its padding; this length, carried in each parity datagram, says
  // where the frame ends.
  const uint16_t lastLength = static_cast<uint16_t>(frame.size() - (d - 1) * c);
  for (size_t k = 0; k < p; ++k) {
    Bytes dg = Header(s, static_cast<uint8_t>(keyBit | (p << 2)), seq++,
                      static_cast<uint16_t>(d + k), total, static_cast<uint16_t>(c + 2));
    dg.resize(dg.size() + 2);
    Put16(dg, 22, lastLength);
    dg.insert(dg.end(), recovery.begin() + static_cast<long>(k * c),
              recovery.begin() + static_cast<long>((k + 1) * c));
    out.push_back(std::move(dg));
  }
  return out;
}

Bytes PatternBytes(size_t length, uint32_t seed) {
  Bytes b(length);
  // An all-zero state would stay zero through the shifts; the added 1 keeps seed 0 from producing
  // it.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

UdpSender::UdpSender() { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

UdpSender::~UdpSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSender::SendTo(uint16_t port, const Bytes& datagram) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                  sizeof sa) == static_cast<ssize_t>(datagram.size());
}

}  // namespace Glasswing::Phone::Testing
