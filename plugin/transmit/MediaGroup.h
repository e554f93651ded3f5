// One frame's datagram list for the pacer: a video access unit or one piece of an audio block, cut
// by FragmentAndSend into a list reserved for exactly the datagrams the caller numbered. The list
// may be one of buffers used before (Pacer::TakeDatagrams): their old bytes never show.
//
// Pure function; any thread (fragmentation is re-entrant).
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/MediaPacket.h"
#include "net/Pacer.h"

namespace Glasswing {

struct MediaGroupSpec {
  PacketType type = PacketType::Video;
  bool keyframe = false;
  uint8_t parity = 0;
  uint16_t frameNumber = 0;
  uint32_t firstSequence = 0;
  uint32_t pts = 0;
  size_t chunk = kMaxFragmentPayload;
  bool sendTime = false;
  // The datagrams reserved (FragmentCount of the same arguments): the list's capacity.
  size_t count = 0;
};

// The datagrams in wire order, each copied once from fragmentation's buffer into the next buffer of
// `buffers` (a new one when they run out). Empty when fragmentation refuses the frame (empty data,
// more than 65535 fragments).
Pacer::Datagrams CutMediaGroup(const FragmentContext& context, const MediaGroupSpec& spec,
                               const uint8_t* data, size_t length, Pacer::Datagrams buffers = {});

}  // namespace Glasswing
