// An instance's media on its way to the phone: an encoded access unit becomes one video frame group
// with its parity, a batch of audio samples one audio block cut into audio groups, each numbered
// from the hub's counters and queued on the hub's pacer.
//
// IMediaRoute is the hub as this path sees it (HubMediaRoute is the real one over SharedTransport);
// tests route into a pacer or a list of their own.
//
// Threads: SendEncodedFrame on the encoder's output thread, QueueAudioSamples on the clock thread
// and the host's audio thread at once. Both are re-entrant: the numbers are reserved by atomic
// fetch-and-add before fragmenting, so datagram numbers of concurrent frames never overlap, and the
// pacer locks its own queue. No instance lock is taken here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/Pacer.h"
#include "transmit/VideoParity.h"

namespace Glasswing {

class SharedTransport;

class IMediaRoute {
 public:
  virtual ~IMediaRoute() = default;
  // A phone has been paired and promoted.
  virtual bool PeerKnown() const = 0;
  // Payload bytes of one media datagram (1440, or 1200 on a VPN path).
  virtual size_t FragmentPayload() const = 0;
  virtual uint16_t NextVideoFrameNumber() = 0;
  // The first of `count` consecutive datagram numbers.
  virtual uint32_t ReserveVideoSequence(uint32_t count) = 0;
  virtual uint16_t NextAudioFrameNumber() = 0;
  virtual uint32_t ReserveAudioSequence(uint32_t count) = 0;
  virtual void EnqueueVideoFrame(Pacer::Datagrams datagrams, bool keyframe,
                                 const void* chainKey) = 0;
  virtual void EnqueueAudioFrame(Pacer::Datagrams datagrams) = 0;
  // Buffers to cut `count` datagrams into; none by default (they are then made).
  virtual Pacer::Datagrams TakeDatagrams(size_t count) {
    (void)count;
    return {};
  }
};

// The process's route: the hub's control server, counters and pacer. The hub must outlive it.
class HubMediaRoute final : public IMediaRoute {
 public:
  explicit HubMediaRoute(SharedTransport& hub) : hub_(hub) {}
  bool PeerKnown() const override;
  size_t FragmentPayload() const override;
  uint16_t NextVideoFrameNumber() override;
  uint32_t ReserveVideoSequence(uint32_t count) override;
  uint16_t NextAudioFrameNumber() override;
  uint32_t ReserveAudioSequence(uint32_t count) override;
  void EnqueueVideoFrame(Pacer::Datagrams datagrams, bool keyframe, const void* chainKey) override;
  void EnqueueAudioFrame(Pacer::Datagrams datagrams) override;
  // The pacer's buffers of groups already sent.
  Pacer::Datagrams TakeDatagrams(size_t count) override;

 private:
  SharedTransport& hub_;
};

struct VideoSendResult {
  enum class Outcome {
    NoPhone,  // discarded; no numbers consumed
    Overrun,  // more than 65535 data datagrams: dropped, the encoder must compress harder
    Refused,  // fragmentation refused the frame (empty): dropped silently
    Queued,
  };
  Outcome outcome = Outcome::NoPhone;
  VideoFramePlan plan;
  size_t datagrams = 0;  // data + parity queued
};

// One encoded access unit (Annex-B, valid during the call) as one frame group keyed by chainKey
// (the sending instance, so that a dropped reference frame breaks only its own chain). Data
// datagrams carry the send-time trailer.
VideoSendResult SendEncodedFrame(IMediaRoute& route, const void* chainKey, const uint8_t* data,
                                 size_t length, bool keyframe, uint64_t ptsMicros);

// One audio block of the samples (see AudioBlock.h), cut into pieces of at most 65535 datagrams,
// each queued as one audio group stamped with the PtsClock time. Nothing without a phone or without
// samples. Returns the groups queued.
size_t QueueAudioSamples(IMediaRoute& route, uint32_t sampleRate, const float* const* channels,
                         uint32_t frames, uint32_t channelCount);

}  // namespace Glasswing
