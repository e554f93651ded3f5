// Builders of the messages the phone sends, each returning the whole message (opcode first) as it
// goes on the wire. Integers are little-endian; texts are UTF-8 behind a one-byte length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {

using Bytes = std::vector<uint8_t>;

// Limits of the ClientHello fields as the computer reads them.
constexpr size_t kMaxHelloId = 64;
constexpr size_t kMaxHelloName = 128;
constexpr size_t kMaxHelloProof = 128;

// [0x30][n][id][n][name][n][proof]. Fields longer than 255 bytes cannot be counted: nullopt.
// The limits above are not enforced here, so tests can build over-long hellos on purpose.
std::optional<Bytes> BuildClientHello(const std::string& id, const std::string& name,
                                      const std::string& proof);

// [0x32][6 ASCII digits]; nullopt unless `code` is exactly six digits.
std::optional<Bytes> BuildPairingCode(const std::string& code);

// [opcode][payload] for any opcode of the phone's table, checking the payload against its rule.
std::optional<Bytes> BuildMessage(uint8_t opcode, const Bytes& payload);

Bytes BuildRequestIdr();
Bytes BuildTransport(Transport op);
Bytes BuildUpdateRequest();

// GOP mode: 0 All-Intra, 1 Short-GOP, 3 Long-GOP (2 is retired).
Bytes BuildSetGopMode(uint8_t mode);
// Codec: 1 H.264, anything else HEVC.
Bytes BuildSetCodec(uint8_t codec);
// Short-side cap in pixels, 0 = no cap.
Bytes BuildSetMaxResolution(uint16_t shortSide);
// Rate-control mode: 0 Bitrate, 1 Quality, 2 VBR, 3 Auto; quality in percent.
Bytes BuildSetEncoderMode(uint8_t mode, uint8_t quality);
// Engine identifier (1..255 bytes); nullopt when empty or too long.
std::optional<Bytes> BuildSetEncoderEngine(const std::string& engineId);

struct SettingsSnapshot {
  uint16_t resolutionLimit = 0;
  uint8_t codec = 0;
  uint8_t gopMode = 0;
  uint8_t rateMode = 0;
  std::string engineId;  // at most 255 bytes
};
// [0x18][u16 resolution limit][codec][gop][rate][n][engine id]
std::optional<Bytes> BuildAppSettingsSnapshot(const SettingsSnapshot& s);

struct ReceiverReport {
  uint16_t windowMs = 0;
  uint32_t bytes = 0;
  uint32_t receivedPackets = 0;
  uint32_t lostPackets = 0;
  uint16_t lateFrames = 0;
  uint32_t queueDelayUs = 0;
};
// [0x0E] + 32 bytes: offset 4 u16 window ms, 8 u32 bytes, 12 u32 packets received, 16 u32 packets
// lost, 22 u16 late frames, 24 u32 queue delay µs; the other bytes are zero.
Bytes BuildReceiverReportV2(const ReceiverReport& r);

// Latency ping: [0x42][9][1][8 bytes echoed by the computer].
Bytes BuildLatencyPing(const std::array<uint8_t, 8>& cookie);
// Latency measurement: [0x42][11][3][u16 edge][u16 fps*100][u16 ms][u16 samples][u16 spread].
Bytes BuildLatencyMeasurement(uint16_t shortEdge, uint16_t fpsX100, uint16_t ms, uint16_t samples,
                              uint16_t spread);

// [0x40][n][text]; nullopt for a text longer than 255 bytes.
std::optional<Bytes> BuildTestMarker(const std::string& text);

// Screen-sync probe, a test marker: "screen-sync n=<n> p1=<p1>", p1 the phone's steady clock in
// microseconds when it was sent. A computer with latency diagnostics on answers it (see
// ReadScreenSyncReply); otherwise it is an ordinary test marker.
Bytes BuildScreenSyncProbe(uint32_t n, uint64_t p1);

}  // namespace Glasswing::Phone
