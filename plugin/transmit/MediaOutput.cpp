/*
 * Turns encoded video frames and raw audio samples into numbered datagram groups and hands them to
 * the route's pacer. Both paths require a known peer, count the fragments, reserve that many
 * sequence numbers, cut the group into buffers taken back from the route and enqueue it. The count
 * and the cut must use the same chunk and parity, or the reserved numbers would not match the
 * datagrams. The hub route only forwards and keeps no state of its own.
 */
#include "transmit/MediaOutput.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/PtsClock.h"
#include "net/MediaPacket.h"
#include "transmit/AudioBlock.h"
#include "transmit/MediaGroup.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitLog.h"

namespace Glasswing {

bool HubMediaRoute::PeerKnown() const { return hub_.PeerKnown(); }
size_t HubMediaRoute::FragmentPayload() const { return hub_.FragmentPayload(); }
uint16_t HubMediaRoute::NextVideoFrameNumber() { return hub_.NextVideoFrameNumber(); }
uint32_t HubMediaRoute::ReserveVideoSequence(uint32_t count) {
  return hub_.ReserveVideoSequence(count);
}
uint16_t HubMediaRoute::NextAudioFrameNumber() { return hub_.NextAudioFrameNumber(); }
uint32_t HubMediaRoute::ReserveAudioSequence(uint32_t count) {
  return hub_.ReserveAudioSequence(count);
}
void HubMediaRoute::EnqueueVideoFrame(Pacer::Datagrams datagrams, bool keyframe,
                                      const void* chainKey) {
  hub_.GetPacer().EnqueueVideoFrame(std::move(datagrams), keyframe, chainKey);
}
void HubMediaRoute::EnqueueAudioFrame(Pacer::Datagrams datagrams) {
  hub_.GetPacer().EnqueueAudioFrame(std::move(datagrams));
}
Pacer::Datagrams HubMediaRoute::TakeDatagrams(size_t count) {
  return hub_.GetPacer().TakeDatagrams(count);
}

VideoSendResult SendEncodedFrame(IMediaRoute& route, const void* chainKey, const uint8_t* data,
                                 size_t length, bool keyframe, uint64_t ptsMicros) {
  VideoSendResult result;
  // The outcome defaults to NoPhone, so this return needs no assignment.
  if (!route.PeerKnown()) return result;
  const size_t chunk = route.FragmentPayload();
  result.plan = PlanVideoFrame(length, chunk);
  if (result.plan.overrun) {
    result.outcome = VideoSendResult::Outcome::Overrun;
    return result;
  }
  const FragmentContext context = FragmentContext::Process();
  const size_t count = FragmentCount(context, length, chunk, result.plan.parity);
  // Tested before any number is taken, so a frame refused here leaves no gap in the frame or
  // sequence counters.
  if (count == 0 || data == nullptr) {
    result.outcome = VideoSendResult::Outcome::Refused;
    return result;
  }

  MediaGroupSpec spec;
  spec.type = PacketType::Video;
  spec.keyframe = keyframe;
  spec.parity = result.plan.parity;
  spec.frameNumber = route.NextVideoFrameNumber();
  spec.firstSequence = route.ReserveVideoSequence(static_cast<uint32_t>(count));
  // Keeps the low 32 bits, so the stamp wraps about every 71.6 minutes: 4294967301 µs becomes 5.
  spec.pts = static_cast<uint32_t>(ptsMicros);
  spec.chunk = chunk;
  spec.sendTime = true;
  spec.count = count;
  GW_LOG_DEBUG(TransmitLog(), "frame accepted: %zu B → %zu data + %u parity frags", length,
               result.plan.dataFragments, static_cast<unsigned>(result.plan.parity));

  Pacer::Datagrams datagrams =
      CutMediaGroup(context, spec, data, length, route.TakeDatagrams(count));
  if (datagrams.empty()) {
    result.outcome = VideoSendResult::Outcome::Refused;
    return result;
  }
  // Read before the move below, after which the list's size can no longer be relied on.
  result.datagrams = datagrams.size();
  route.EnqueueVideoFrame(std::move(datagrams), keyframe, chainKey);
  result.outcome = VideoSendResult::Outcome::Queued;
  return result;
}

size_t QueueAudioSamples(IMediaRoute& route, uint32_t sampleRate, const float* const* channels,
                         uint32_t frames, uint32_t channelCount) {
  if (frames == 0 || channels == nullptr || channelCount == 0 || !route.PeerKnown()) return 0;
  // The block of this thread, kept between calls: the clock thread and the host's audio thread
  // each build theirs without allocating per tick.
  thread_local std::vector<uint8_t> block;
  if (!BuildAudioBlock(sampleRate, channels, frames, channelCount, block)) return 0;

  const FragmentContext context = FragmentContext::Process();
  const size_t chunk = route.FragmentPayload();
  const size_t pieceLimit = AudioPieceLimit(chunk);
  size_t queued = 0;
  // Each piece becomes a group with its own frame number. With a limit of 1000, a block of 2500
  // bytes gives pieces of 1000, 1000 and 500.
  for (size_t offset = 0; offset < block.size(); offset += pieceLimit) {
    const size_t length = std::min(pieceLimit, block.size() - offset);
    // Audio has no parity: the 0 here matches the default that spec.parity keeps below.
    const size_t count = FragmentCount(context, length, chunk, 0);
    if (count == 0) continue;
    MediaGroupSpec spec;
    spec.type = PacketType::Audio;
    spec.frameNumber = route.NextAudioFrameNumber();
    spec.firstSequence = route.ReserveAudioSequence(static_cast<uint32_t>(count));
    // The clock is read anew for each piece, so pieces of one block can carry slightly different
    // stamps.
    spec.pts = static_cast<uint32_t>(PtsClock::NowMicros());
    spec.chunk = chunk;
    spec.sendTime = false;
    spec.count = count;
    Pacer::Datagrams datagrams =
        CutMediaGroup(context, spec, block.data() + offset, length, route.TakeDatagrams(count));
    // A refused piece is skipped and left out of the returned count; the pieces after it are still
    // queued.
    if (datagrams.empty()) continue;
    route.EnqueueAudioFrame(std::move(datagrams));
    ++queued;
  }
  return queued;
}

}  // namespace Glasswing
