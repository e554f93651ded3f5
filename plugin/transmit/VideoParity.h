// The parity a video frame gets, from the number of data datagrams its encoded access unit needs.
//
// One parity datagram for every started ten data datagrams, trimmed so that a frame of up to 255
// data datagrams never becomes a group of more than 255 datagrams. Frames of 256 to 65535 data
// datagrams go out without parity (cm256 codes at most 256 blocks). A frame needing more than
// 65535 data datagrams cannot be numbered (the fragment index is 16 bits): it is an overrun, the
// caller drops it and tells the encoder to compress harder.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Glasswing {

// The largest group (data + parity) a frame with parity may become.
inline constexpr size_t kMaxParityGroup = 255;
// The most data datagrams one frame may have (u16 fragment index and total).
inline constexpr size_t kMaxVideoDataFragments = 65535;
// Parity per data datagram, in thousandths: 100 = one in ten, rounded up.
inline constexpr size_t kParityPerMille = 100;

struct VideoFramePlan {
  size_t dataFragments = 0;  // D
  uint8_t parity = 0;        // P
  bool overrun = false;      // D > kMaxVideoDataFragments: nothing may be sent
};

// P for D data datagrams: ceil(D / 10) while D + P stays within 255 (else 255 - D); 0 from 256 on.
uint8_t ParityForDataFragments(size_t dataFragments);

// D = ceil(length / chunk) and its parity. chunk outside 1..1440 counts as 1440, as in
// fragmentation itself, so D is always the count FragmentAndSend cuts.
VideoFramePlan PlanVideoFrame(size_t length, size_t chunk);

}  // namespace Glasswing
