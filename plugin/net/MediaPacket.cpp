#include "net/MediaPacket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace Glasswing {

// Set by this library's static initialisation; no thread exists yet that could read it.
extern const bool kCm256Ready = (cm256_init() == 0);

namespace {

// Reused by every call on one thread, grown as needed and never shrunk; freed when the thread ends.
struct ParityScratch {
  std::vector<uint8_t> paddedData;
  std::vector<cm256_block> originals;
  std::vector<uint8_t> recoveryBlocks;
};

ParityScratch& ThreadScratch() {
  thread_local ParityScratch scratch;
  return scratch;
}

uint32_t SteadyMicros32() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void PutU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

size_t FragmentSize(size_t maxPayload) {
  return (maxPayload >= 1 && maxPayload <= kMaxFragmentPayload) ? maxPayload : kMaxFragmentPayload;
}

size_t DataFragments(size_t length, size_t fragmentSize) {
  return length / fragmentSize + (length % fragmentSize != 0 ? 1 : 0);
}

// Fills the thread's recovery blocks for D data fragments of C bytes; false when the encoder
// refuses (the frame then goes out without parity).
bool EncodeParity(const FragmentContext& context, ParityScratch& scratch, const uint8_t* data,
                  size_t length, size_t d, size_t p, size_t c) {
  if (context.encode == nullptr) return false;
  // The data fragments end to end, the last one zero-padded to C bytes.
  scratch.paddedData.resize(d * c);
  std::memcpy(scratch.paddedData.data(), data, length);
  std::fill(scratch.paddedData.begin() + static_cast<std::ptrdiff_t>(length),
            scratch.paddedData.end(), 0);
  scratch.originals.resize(d);
  for (size_t i = 0; i < d; ++i) {
    scratch.originals[i].Block = scratch.paddedData.data() + i * c;
    scratch.originals[i].Index = static_cast<unsigned char>(i);
  }
  scratch.recoveryBlocks.resize(p * c);
  std::fill(scratch.recoveryBlocks.begin(), scratch.recoveryBlocks.end(), 0);
  cm256_encoder_params params;
  params.OriginalCount = static_cast<int>(d);
  params.RecoveryCount = static_cast<int>(p);
  params.BlockBytes = static_cast<int>(c);
  return context.encode(params, scratch.originals.data(), scratch.recoveryBlocks.data()) == 0;
}

}  // namespace

FragmentContext FragmentContext::Process() {
  FragmentContext context;
  context.cm256Ready = kCm256Ready;
  context.encode = &cm256_encode;
  context.sendClockMicros = &SteadyMicros32;
  return context;
}

void WritePacketHeader(uint8_t* out, PacketType type, uint8_t flags, uint16_t frameNumber,
                       uint32_t sequence, uint32_t pts, uint16_t fragmentIndex,
                       uint16_t fragmentTotal, uint16_t payloadLength) {
  PutU32(out + 0, kPacketMagic);
  out[4] = static_cast<uint8_t>(type);
  out[5] = flags;
  PutU16(out + 6, frameNumber);
  PutU32(out + 8, sequence);
  PutU32(out + 12, pts);
  PutU16(out + 16, fragmentIndex);
  PutU16(out + 18, fragmentTotal);
  PutU16(out + 20, payloadLength);
}

size_t EffectiveParityCount(size_t dataFragments, uint8_t parityCount) {
  if (dataFragments >= kMaxCodedBlocks) return 0;
  return std::min({static_cast<size_t>(parityCount), kMaxParityCount,
                   kMaxCodedBlocks - dataFragments});
}

size_t FragmentCount(const FragmentContext& context, size_t length, size_t maxPayload,
                     uint8_t parityCount) {
  if (length == 0) return 0;
  const size_t d = DataFragments(length, FragmentSize(maxPayload));
  const size_t p = EffectiveParityCount(d, parityCount);
  if (d + p > kMaxFragments) return 0;
  return context.cm256Ready ? d + p : d;
}

size_t FragmentCount(size_t length, size_t maxPayload, uint8_t parityCount) {
  return FragmentCount(FragmentContext::Process(), length, maxPayload, parityCount);
}

bool FragmentAndSend(const FragmentContext& context, PacketType type, bool keyframe,
                     uint8_t parityCount, uint16_t frameNumber, uint32_t& sequence, uint32_t pts,
                     const uint8_t* data, size_t length, size_t maxPayload,
                     const PacketSink& sink, bool sendTime) {
  if (length == 0 || data == nullptr || !sink) return false;
  const size_t c = FragmentSize(maxPayload);
  const size_t d = DataFragments(length, c);
  size_t p = EffectiveParityCount(d, parityCount);
  if (d + p > kMaxFragments) return false;

  ParityScratch& scratch = ThreadScratch();
  bool sendParity = false;
  if (p > 0 && context.cm256Ready) {
    sendParity = EncodeParity(context, scratch, data, length, d, p, c);
    // Zero-filled "parity" would let the phone rebuild lost data with wrong bytes: a frame whose
    // encode failed says it has none.
    if (!sendParity) p = 0;
  }

  const uint8_t keyBit = keyframe ? kFlagKeyframe : 0;
  const uint8_t parityBits = static_cast<uint8_t>(p << kFlagParityShift);
  const auto total = static_cast<uint16_t>(d + p);
  const size_t lastLength = length - (d - 1) * c;
  uint8_t datagram[kMaxDatagramSize];

  const uint8_t dataFlags = static_cast<uint8_t>(keyBit | (sendTime ? kFlagSendTime : 0) | parityBits);
  for (size_t i = 0; i < d; ++i) {
    const size_t bytes = (i + 1 < d) ? c : lastLength;
    WritePacketHeader(datagram, type, dataFlags, frameNumber, sequence, pts,
                      static_cast<uint16_t>(i), total, static_cast<uint16_t>(bytes));
    std::memcpy(datagram + kPacketHeaderSize, data + i * c, bytes);
    size_t datagramLength = kPacketHeaderSize + bytes;
    if (sendTime) {
      const uint32_t now = context.sendClockMicros != nullptr ? context.sendClockMicros() : 0;
      PutU32(datagram + datagramLength, now);
      datagramLength += kSendTimeTrailerSize;
    }
    sink(datagram, datagramLength);
    ++sequence;
  }

  if (sendParity) {
    const uint8_t parityFlags = static_cast<uint8_t>(keyBit | parityBits);
    for (size_t k = 0; k < p; ++k) {
      WritePacketHeader(datagram, type, parityFlags, frameNumber, sequence, pts,
                        static_cast<uint16_t>(d + k), total,
                        static_cast<uint16_t>(c + kParityLengthFieldSize));
      PutU16(datagram + kPacketHeaderSize, static_cast<uint16_t>(lastLength));
      std::memcpy(datagram + kPacketHeaderSize + kParityLengthFieldSize,
                  scratch.recoveryBlocks.data() + k * c, c);
      sink(datagram, kPacketHeaderSize + kParityLengthFieldSize + c);
      ++sequence;
    }
  }
  return true;
}

bool FragmentAndSend(PacketType type, bool keyframe, uint8_t parityCount, uint16_t frameNumber,
                     uint32_t& sequence, uint32_t pts, const uint8_t* data, size_t length,
                     size_t maxPayload, const PacketSink& sink, bool sendTime) {
  return FragmentAndSend(FragmentContext::Process(), type, keyframe, parityCount, frameNumber,
                         sequence, pts, data, length, maxPayload, sink, sendTime);
}

}  // namespace Glasswing
