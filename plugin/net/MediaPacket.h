// The media datagrams: one encoded video frame (or one audio block) travels to the phone as a group
// of UDP datagrams, each a 22-byte header and up to one fragment payload, with Reed-Solomon (cm256)
// parity fragments after the data fragments of a video frame. The phone decodes this format; every
// byte of it is a contract.
//
//   0               4    5     6          8            12      16       18       20       22
//   +---------------+----+-----+----------+------------+-------+--------+--------+--------+
//   | 'G' 'W' 'V' 2 |type|flags| frameNum |  sequence  |  pts  | fragIx | fragTot| payLen |
//   +---------------+----+-----+----------+------------+-------+--------+--------+--------+
//   then payLen payload bytes, then (data fragments with flags bit 1 only) a u32 sendTime.
//   All integers little-endian. flags: bit 0 keyframe, bit 1 sendTime trailer follows,
//   bits 2-7 the frame's parity-fragment count P. fragTot = D + P (D data fragments).
//
//   Parity fragment k: fragIx = D + k, payLen = C + 2, payload = u16 lastFragmentLength (bytes of
//   data fragment D-1), then cm256 recovery block D + k of the D data fragments zero-padded to C.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "cm256/cm256.h"

namespace Glasswing {

enum class PacketType : uint8_t { Video = 1, Audio = 2 };

inline constexpr uint32_t kPacketMagic = 0x02565747;  // "GWV" then format version 2
inline constexpr size_t kPacketHeaderSize = 22;
inline constexpr size_t kSendTimeTrailerSize = 4;
inline constexpr size_t kParityLengthFieldSize = 2;
// The largest fragment payload; also the fragment size used when the caller's is out of range.
inline constexpr size_t kMaxFragmentPayload = 1440;
// Header + largest payload + trailer: the one buffer every datagram is built in.
inline constexpr size_t kMaxDatagramSize =
    kPacketHeaderSize + kMaxFragmentPayload + kSendTimeTrailerSize;
static_assert(kMaxDatagramSize == 1466);
// Six bits of flags carry the parity count.
inline constexpr size_t kMaxParityCount = 63;
// cm256 codes at most 256 blocks (data plus recovery) per frame.
inline constexpr size_t kMaxCodedBlocks = 256;
// fragmentIndex and fragmentTotal are u16.
inline constexpr size_t kMaxFragments = 65535;

inline constexpr uint8_t kFlagKeyframe = 0x01;
inline constexpr uint8_t kFlagSendTime = 0x02;
inline constexpr int kFlagParityShift = 2;

// True once cm256 was initialised at load; parity fragments are produced only while it is true.
extern const bool kCm256Ready;

// Receives each datagram in wire order. The bytes are valid only during the call (one buffer is
// reused for every datagram), so a sink copies what it keeps.
using PacketSink = std::function<void(const uint8_t* data, size_t length)>;

// What fragmentation depends on besides its arguments. FragmentContext::Process() is the real one
// (kCm256Ready, cm256_encode, the steady clock); tests build their own.
struct FragmentContext {
  bool cm256Ready = false;
  int (*encode)(cm256_encoder_params, cm256_block*, void*) = nullptr;
  // The sendTime trailer's clock: microseconds, low 32 bits.
  uint32_t (*sendClockMicros)() = nullptr;

  static FragmentContext Process();
};

// Writes the 22 header bytes at `out`.
void WritePacketHeader(uint8_t* out, PacketType type, uint8_t flags, uint16_t frameNumber,
                       uint32_t sequence, uint32_t pts, uint16_t fragmentIndex,
                       uint16_t fragmentTotal, uint16_t payloadLength);

// The parity count a frame of `dataFragments` fragments actually gets for a request of
// `parityCount`: none for 256 or more data fragments, else at most 63 and at most what keeps
// data + parity within cm256's 256 blocks.
size_t EffectiveParityCount(size_t dataFragments, uint8_t parityCount);

// Cuts one frame into datagrams and hands them to `sink` in wire order: data fragments 0..D-1,
// then the parity fragments. `sequence` is written into each datagram and advanced by one per
// datagram. Returns false, having emitted nothing and left `sequence` alone, for an empty frame,
// an empty sink or a frame that would need more than 65535 fragments. Safe on several threads at
// once (per-thread scratch).
bool FragmentAndSend(PacketType type, bool keyframe, uint8_t parityCount, uint16_t frameNumber,
                     uint32_t& sequence, uint32_t pts, const uint8_t* data, size_t length,
                     size_t maxPayload, const PacketSink& sink, bool sendTime);
bool FragmentAndSend(const FragmentContext& context, PacketType type, bool keyframe,
                     uint8_t parityCount, uint16_t frameNumber, uint32_t& sequence, uint32_t pts,
                     const uint8_t* data, size_t length, size_t maxPayload, const PacketSink& sink,
                     bool sendTime);

// The number of datagrams FragmentAndSend emits for the same arguments (callers reserve that many
// sequence numbers before fragmenting): 0 when it would fail, D + P with cm256, else D. Should
// the parity encode fail at run time, FragmentAndSend emits only the D data fragments.
size_t FragmentCount(size_t length, size_t maxPayload, uint8_t parityCount);
size_t FragmentCount(const FragmentContext& context, size_t length, size_t maxPayload,
                     uint8_t parityCount);

}  // namespace Glasswing
