/*
 * Hands fragmentation a sink that copies each emitted datagram into the next recycled buffer, then
 * trims the list to the number written.
 */
#include "transmit/MediaGroup.h"

#include <utility>

namespace Glasswing {

Pacer::Datagrams CutMediaGroup(const FragmentContext& context, const MediaGroupSpec& spec,
                               const uint8_t* data, size_t length, Pacer::Datagrams buffers) {
  Pacer::Datagrams datagrams = std::move(buffers);
  if (datagrams.capacity() < spec.count) datagrams.reserve(spec.count);
  size_t used = 0;
  uint32_t sequence = spec.firstSequence;
  const PacketSink sink = [&datagrams, &used](const uint8_t* bytes, size_t n) {
    if (used == datagrams.size()) datagrams.emplace_back();
    datagrams[used++].assign(bytes, bytes + n);
  };
  if (!FragmentAndSend(context, spec.type, spec.keyframe, spec.parity, spec.frameNumber, sequence,
                       spec.pts, data, length, spec.chunk, sink, spec.sendTime)) {
    // A refusal discards whatever the sink already took, so the resize below empties the list and
    // no partial frame reaches the caller.
    used = 0;
  }
  datagrams.resize(used);
  return datagrams;
}

}  // namespace Glasswing
