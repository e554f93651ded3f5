/*
 * Turns plain values into complete outgoing messages, opcode first and the fields in wire order.
 * The builders share no state and send nothing: the caller gets a byte vector. Those that check
 * their input return an optional, nullopt meaning it was refused; the others return plain bytes
 * and leave the choice of values to the caller. The option parser also uses some of them purely as
 * validators.
 */
#include "phone/PhoneMessages.h"

#include <cstdio>

#include "phone/ByteOrder.h"

namespace Glasswing::Phone {
namespace {

bool AppendCounted(Bytes& out, const std::string& s) {
  // The count is a single byte: a size of 256 would wrap to 0 and the text would be read as the
  // next fields. Refusing before the first push leaves `out` unchanged.
  if (s.size() > 255) return false;
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return true;
}

}  // namespace

std::optional<Bytes> BuildClientHello(const std::string& id, const std::string& name,
                                      const std::string& proof) {
  Bytes out{ToComputer::kClientHello};
  if (!AppendCounted(out, id) || !AppendCounted(out, name) || !AppendCounted(out, proof)) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> BuildPairingCode(const std::string& code) {
  if (code.size() != 6) return std::nullopt;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Bytes out{ToComputer::kPairingCode};
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

std::optional<Bytes> BuildMessage(uint8_t opcode, const Bytes& payload) {
  const auto shape = PhoneMessageShape(opcode);
  // The order matters: `*shape` is read only once the opcode is known to have one.
  if (!shape || !PayloadFitsShape(*shape, payload.data(), payload.size())) return std::nullopt;
  Bytes out{opcode};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes BuildRequestIdr() { return {ToComputer::kRequestIdr}; }

Bytes BuildTransport(Transport op) {
  return {static_cast<uint8_t>(ToComputer::kTransportFirst + static_cast<uint8_t>(op))};
}

Bytes BuildUpdateRequest() { return {ToComputer::kUpdateRequest}; }

Bytes BuildSetGopMode(uint8_t mode) { return {ToComputer::kSetGopMode, mode}; }

Bytes BuildSetCodec(uint8_t codec) { return {ToComputer::kSetCodec, codec}; }

Bytes BuildSetMaxResolution(uint16_t shortSide) {
  Bytes out{ToComputer::kSetMaxResolution};
  AppendU16(out, shortSide);
  return out;
}

Bytes BuildSetEncoderMode(uint8_t mode, uint8_t quality) {
  return {ToComputer::kSetEncoderMode, mode, quality};
}

std::optional<Bytes> BuildSetEncoderEngine(const std::string& engineId) {
  if (engineId.empty()) return std::nullopt;
  Bytes out{ToComputer::kSetEncoderEngine};
  if (!AppendCounted(out, engineId)) return std::nullopt;
  return out;
}

std::optional<Bytes> BuildAppSettingsSnapshot(const SettingsSnapshot& s) {
  Bytes out{ToComputer::kAppSettingsSnapshot};
  AppendU16(out, s.resolutionLimit);
  out.push_back(s.codec);
  out.push_back(s.gopMode);
  out.push_back(s.rateMode);
  // An empty engine is allowed here and becomes a lone zero count, whereas BuildSetEncoderEngine
  // refuses it.
  if (!AppendCounted(out, s.engineId)) return std::nullopt;
  return out;
}

Bytes BuildReceiverReportV2(const ReceiverReport& r) {
  // One opcode byte plus the 32-byte body; `p` skips the opcode so the offsets below count from
  // the start of the body.
  Bytes out(33, 0);
  out[0] = ToComputer::kReceiverReportV2;
  uint8_t* p = out.data() + 1;
  WriteU16(p + 4, r.windowMs);
  WriteU32(p + 8, r.bytes);
  WriteU32(p + 12, r.receivedPackets);
  WriteU32(p + 16, r.lostPackets);
  WriteU16(p + 22, r.lateFrames);
  WriteU32(p + 24, r.queueDelayUs);
  return out;
}

Bytes BuildLatencyPing(const std::array<uint8_t, 8>& cookie) {
  Bytes out(11, 0);
  out[0] = ToComputer::kLatency;
  // The length counts what follows it: one kind byte plus the 8 cookie bytes.
  out[1] = 9;
  out[2] = 1;
  for (size_t i = 0; i < cookie.size(); ++i) out[3 + i] = cookie[i];
  return out;
}

Bytes BuildLatencyMeasurement(uint16_t shortEdge, uint16_t fpsX100, uint16_t ms, uint16_t samples,
                              uint16_t spread) {
  // Here the length is one kind byte plus five 16-bit values, 1 + 5 * 2 = 11.
  Bytes out{ToComputer::kLatency, 11, 3};
  AppendU16(out, shortEdge);
  AppendU16(out, fpsX100);
  AppendU16(out, ms);
  AppendU16(out, samples);
  AppendU16(out, spread);
  return out;
}

std::optional<Bytes> BuildTestMarker(const std::string& text) {
  Bytes out{ToComputer::kTestMarker};
  if (!AppendCounted(out, text)) return std::nullopt;
  return out;
}

Bytes BuildScreenSyncProbe(uint32_t n, uint64_t p1) {
  char text[64];
  std::snprintf(text, sizeof text, "screen-sync n=%u p1=%llu", n,
                static_cast<unsigned long long>(p1));
  // The dereference relies on the buffer size: at most 63 characters come out of snprintf, well
  // under the 255 at which BuildTestMarker gives up.
  return *BuildTestMarker(text);
}

}  // namespace Glasswing::Phone
