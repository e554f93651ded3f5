#include "net/MediaPacket.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

namespace Glasswing {

// Set by this library's static initialisation; no thread exists yet that could read it.
extern const bool kCm256Ready = (cm256_init() == 0);

namespace {

// Reused by every call on one thread, grown as needed and never shrunk; freed when the thread ends.
struct ParityScratch {
  std::vector<uint8_t> lastBlock;  // data fragment D-1, zero-padded to C bytes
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

// Little-endian stores. On a little-endian host they are plain (unaligned) stores; the
// byte-by-byte form costs more than the rest of a datagram's assembly.
void PutU16(uint8_t* out, uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
  } else {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
  }
}

void PutU32(uint8_t* out, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
  } else {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
  }
}

// The fields that change from datagram to datagram of one frame; the rest of the header is
// written once per frame.
void PatchHeader(uint8_t* out, uint32_t sequence, uint16_t fragmentIndex, uint16_t payloadLength) {
  PutU32(out + 8, sequence);
  PutU16(out + 16, fragmentIndex);
  PutU16(out + 20, payloadLength);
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
  // The source blocks are the data fragments zero-padded to C bytes. Only the last one needs
  // padding; the others are read in place (cm256 reads its originals and never writes them), which
  // spares a copy of the whole frame.
  const size_t lastOffset = (d - 1) * c;
  scratch.lastBlock.resize(c);
  std::memcpy(scratch.lastBlock.data(), data + lastOffset, length - lastOffset);
  std::fill(scratch.lastBlock.begin() + static_cast<std::ptrdiff_t>(length - lastOffset),
            scratch.lastBlock.end(), 0);
  scratch.originals.resize(d);
  for (size_t i = 0; i + 1 < d; ++i) {
    scratch.originals[i].Block = const_cast<uint8_t*>(data + i * c);
    scratch.originals[i].Index = static_cast<unsigned char>(i);
  }
  scratch.originals[d - 1].Block = scratch.lastBlock.data();
  scratch.originals[d - 1].Index = static_cast<unsigned char>(d - 1);
  // Every byte is written by a successful encode; after a failed one nothing of it is sent.
  scratch.recoveryBlocks.resize(p * c);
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
  return std::min(
      {static_cast<size_t>(parityCount), kMaxParityCount, kMaxCodedBlocks - dataFragments});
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
                     const uint8_t* data, size_t length, size_t maxPayload, const PacketSink& sink,
                     bool sendTime) {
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

  const uint8_t dataFlags =
      static_cast<uint8_t>(keyBit | (sendTime ? kFlagSendTime : 0) | parityBits);
  WritePacketHeader(datagram, type, dataFlags, frameNumber, sequence, pts, 0, total, 0);
  for (size_t i = 0; i < d; ++i) {
    const size_t bytes = (i + 1 < d) ? c : lastLength;
    PatchHeader(datagram, sequence, static_cast<uint16_t>(i), static_cast<uint16_t>(bytes));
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
    WritePacketHeader(datagram, type, parityFlags, frameNumber, sequence, pts, 0, total,
                      static_cast<uint16_t>(c + kParityLengthFieldSize));
    PutU16(datagram + kPacketHeaderSize, static_cast<uint16_t>(lastLength));
    for (size_t k = 0; k < p; ++k) {
      PatchHeader(datagram, sequence, static_cast<uint16_t>(d + k),
                  static_cast<uint16_t>(c + kParityLengthFieldSize));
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
