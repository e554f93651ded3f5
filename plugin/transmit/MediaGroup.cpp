#include "transmit/MediaGroup.h"

namespace Glasswing {

Pacer::Datagrams CutMediaGroup(const FragmentContext& context, const MediaGroupSpec& spec,
                               const uint8_t* data, size_t length) {
  Pacer::Datagrams datagrams;
  datagrams.reserve(spec.count);
  uint32_t sequence = spec.firstSequence;
  const PacketSink sink = [&datagrams](const uint8_t* bytes, size_t n) {
    datagrams.emplace_back(bytes, bytes + n);
  };
  if (!FragmentAndSend(context, spec.type, spec.keyframe, spec.parity, spec.frameNumber, sequence,
                       spec.pts, data, length, spec.chunk, sink, spec.sendTime)) {
    datagrams.clear();
  }
  return datagrams;
}

}  // namespace Glasswing
