// The TCP control protocol between the phone and the plug-in: the framing of every message and the
// complete opcode list in both directions, each with the rule that says how long its payload is.
//
// A message is one opcode byte and the payload that opcode defines. There is no length field, no
// checksum and no boundary other than the opcode's own rule, so a reader that meets an opcode it
// does not know has to drop the connection: nothing tells it where the next message starts.
//
//   fixed      +----+---- size bytes ----+                 (size may be 0: the opcode alone)
//              | op |      payload       |
//              +----+--------------------+
//   counted    +----+---+---- n bytes ----+                (n = 0..255; texts are UTF-8, no NUL)
//              | op | n |     bytes       |
//              +----+---+-----------------+
//   snapshot   +----+-----------------------+---- n bytes ----+       (0x18 from the phone only)
//              | op | head[0..4] | head[5]=n|      tail       |
//              +----+-----------------------+-----------------+
//
// Integers inside payloads are little-endian; each payload's layout belongs to the code that builds
// or interprets it. The tables in ControlProtocol.cpp are the one place where the rules are
// written; the control reader, the "truncated" log lines and the pre-pairing gate all read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Glasswing {

// Phone -> plug-in. ClientHello and PairingCode are read only by the pairing handshake, before the
// connection is promoted; every other opcode only by the control reader after promotion.
namespace FromPhone {
inline constexpr uint8_t ClientHello = 0x30;
inline constexpr uint8_t PairingCode = 0x32;
inline constexpr uint8_t RequestIdr = 0x01;
inline constexpr uint8_t SetBitrate = 0x02;  // retired: read and ignored
inline constexpr uint8_t ReceiverReport = 0x03;
inline constexpr uint8_t SetGopMode = 0x04;
inline constexpr uint8_t SetCodec = 0x05;
inline constexpr uint8_t SetMaxResolution = 0x07;
inline constexpr uint8_t SetEncoderMode = 0x08;
inline constexpr uint8_t SetAutoMode = 0x0A;              // retired
inline constexpr uint8_t SetHardFrameCap = 0x0B;          // retired
inline constexpr uint8_t SetCongestionController = 0x0C;  // retired
inline constexpr uint8_t ReceiverReportV2 = 0x0E;
inline constexpr uint8_t SetPlaybackPrefer = 0x10;  // retired
inline constexpr uint8_t SetMode = 0x11;
inline constexpr uint8_t SetMaxLatency = 0x12;
inline constexpr uint8_t SetEncoderEngine = 0x13;
inline constexpr uint8_t AppTelemetry = 0x14;
inline constexpr uint8_t SetTransitionMode = 0x15;
inline constexpr uint8_t AppSettingsSnapshot = 0x18;
inline constexpr uint8_t SetFullQualityWhenPaused = 0x19;
// Ten transport opcodes 0x20-0x29; the GWCtrlOpcode is the opcode minus TransportCommand.
inline constexpr uint8_t TransportCommand = 0x20;
inline constexpr uint8_t kTransportCommandCount = 10;
inline constexpr uint8_t TestMarker = 0x40;
inline constexpr uint8_t Latency = 0x42;
inline constexpr uint8_t UpdateRequest = 0x46;

// ClientHello's three counted fields and their longest accepted lengths.
inline constexpr size_t kClientHelloMaxId = 64;
inline constexpr size_t kClientHelloMaxName = 128;
inline constexpr size_t kClientHelloMaxProof = 128;
inline constexpr size_t kPairingCodeSize = 6;
}  // namespace FromPhone

// Plug-in -> phone.
namespace ToPhone {
inline constexpr uint8_t kStreamInfo = 0x06;
inline constexpr uint8_t kHeartbeat = 0x09;
inline constexpr uint8_t kControlAck = 0x0F;
inline constexpr uint8_t kSourceChanged = 0x16;
inline constexpr uint8_t kPlaybackState = 0x1A;
inline constexpr uint8_t kPairingChallenge = 0x31;
inline constexpr uint8_t kPairingAccepted = 0x33;
inline constexpr uint8_t kPairingRefused = 0x34;
inline constexpr uint8_t kTransmitState = 0x35;
inline constexpr uint8_t kHostPlatform = 0x36;
inline constexpr uint8_t kEncoderInfo = 0x37;
inline constexpr uint8_t kEncoderEngineList = 0x38;
inline constexpr uint8_t kAudioState = 0x39;
inline constexpr uint8_t ClientReplaced = 0x3A;  // written straight to the displaced connection
inline constexpr uint8_t TestMarker = 0x40;      // reply
inline constexpr uint8_t Latency = 0x42;         // reply, n = 25
inline constexpr uint8_t kNetworkHealth = 0x44;
inline constexpr uint8_t kTimecode = 0x45;
inline constexpr uint8_t kUpdateReply = 0x47;
}  // namespace ToPhone

enum class PayloadShape : uint8_t {
  Fixed,        // size bytes (0: no payload)
  Counted,      // one length byte n, then n bytes
  Snapshot,     // a size-byte head whose last byte is n, then n bytes
  ClientHello,  // three counted fields, read field by field by the pairing handshake
};

// Who reads a phone-to-plug-in opcode.
enum class ControlStage : uint8_t {
  Handshake,  // only the pairing handshake, before promotion
  Session,    // only the control reader, after promotion
};

// One row of a direction's opcode table. A row may cover a run of opcodes (the transport commands).
struct ControlMessageRule {
  uint8_t first;
  uint8_t last;
  const char* name;
  PayloadShape shape;
  uint8_t size;  // Fixed: payload bytes; Snapshot: head bytes; otherwise 0
  // Phone -> plug-in: the stage that reads it, and the names the reader logs after "control:
  // truncated " when the connection ends inside the first part (fixed payload, length byte,
  // snapshot head) or the second part (counted bytes, snapshot tail). Null where that part cannot
  // be cut.
  ControlStage stage;
  const char* truncatedFirst;
  const char* truncatedSecond;
  // Plug-in -> phone: may reach a connection that has not finished pairing.
  bool beforePairing;
};

// The snapshot's head, and the longest payload a reader must hold: the snapshot head and 255 bytes.
inline constexpr size_t kSnapshotHeadSize = 6;
inline constexpr size_t kMaxControlPayload = kSnapshotHeadSize + 255;
static_assert(kMaxControlPayload == 261);

// The row for an opcode, or null when the opcode is unknown in that direction.
const ControlMessageRule* FindFromPhoneRule(uint8_t opcode);
const ControlMessageRule* FindToPhoneRule(uint8_t opcode);

// True exactly for the four opcodes that may reach a phone before it is paired: the heartbeat and
// the three handshake answers {0x09, 0x31, 0x33, 0x34}.
bool IsPreAuthControlOpcode(uint8_t opcode);

}  // namespace Glasswing
