// The opcodes of the control connection as the phone sees them, and the rule that says how long
// each message's payload is. The connection has no length field: a reader knows where the next
// message starts only from the opcode's rule, so an opcode missing from the table ends the
// connection.
//
//   +--------+-------------------------------------------+
//   | opcode | payload (shape from the opcode's rule)     |
//   +--------+-------------------------------------------+
//   fixed:    n bytes (n may be 0)
//   counted:  [n: u8][n bytes]
//   snapshot: [6-byte head, head[5] = n][n bytes]         (phone -> computer 0x18 only)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Glasswing::Phone {

// Computer -> phone.
namespace FromComputer {
constexpr uint8_t kStreamInfo = 0x06;
constexpr uint8_t kHeartbeat = 0x09;
constexpr uint8_t kControlAck = 0x0F;
constexpr uint8_t kSourceChanged = 0x16;
constexpr uint8_t kPlaybackState = 0x1A;
constexpr uint8_t kPairingChallenge = 0x31;
constexpr uint8_t kPairingAccepted = 0x33;
constexpr uint8_t kPairingRefused = 0x34;
constexpr uint8_t kTransmitState = 0x35;
constexpr uint8_t kHostPlatform = 0x36;
constexpr uint8_t kEncoderInfo = 0x37;
constexpr uint8_t kEncoderEngineList = 0x38;
constexpr uint8_t kAudioState = 0x39;
constexpr uint8_t kClientReplaced = 0x3A;
constexpr uint8_t kTestMarker = 0x40;
constexpr uint8_t kLatency = 0x42;
constexpr uint8_t kNetworkHealth = 0x44;
constexpr uint8_t kTimecode = 0x45;
constexpr uint8_t kUpdateReply = 0x47;
}  // namespace FromComputer

// Phone -> computer.
namespace ToComputer {
constexpr uint8_t kRequestIdr = 0x01;
constexpr uint8_t kSetBitrate = 0x02;  // retired
constexpr uint8_t kReceiverReport = 0x03;
constexpr uint8_t kSetGopMode = 0x04;
constexpr uint8_t kSetCodec = 0x05;
constexpr uint8_t kSetMaxResolution = 0x07;
constexpr uint8_t kSetEncoderMode = 0x08;
constexpr uint8_t kSetAutoMode = 0x0A;              // retired
constexpr uint8_t kSetHardFrameCap = 0x0B;          // retired
constexpr uint8_t kSetCongestionController = 0x0C;  // retired
constexpr uint8_t kReceiverReportV2 = 0x0E;
constexpr uint8_t kSetPlaybackPrefer = 0x10;  // retired
constexpr uint8_t kSetMode = 0x11;
constexpr uint8_t kSetMaxLatency = 0x12;
constexpr uint8_t kSetEncoderEngine = 0x13;
constexpr uint8_t kAppTelemetry = 0x14;
constexpr uint8_t kSetTransitionMode = 0x15;
constexpr uint8_t kAppSettingsSnapshot = 0x18;
constexpr uint8_t kSetFullQualityWhenPaused = 0x19;
constexpr uint8_t kTransportFirst =
    0x20;  // 0x20 + transport opcode (0 play/pause .. 9 shuttle right)
constexpr uint8_t kTransportLast = 0x29;
constexpr uint8_t kClientHello = 0x30;
constexpr uint8_t kPairingCode = 0x32;
constexpr uint8_t kTestMarker = 0x40;
constexpr uint8_t kLatency = 0x42;
constexpr uint8_t kUpdateRequest = 0x46;
}  // namespace ToComputer

// Transport opcodes carried as 0x20 + value.
enum class Transport : uint8_t {
  PlayPause = 0,
  StepForward = 1,
  StepBack = 2,
  StepForwardFive = 3,
  StepBackFive = 4,
  GotoStart = 5,
  GotoEnd = 6,
  ShuttleLeft = 7,
  ShuttleStop = 8,
  ShuttleRight = 9,
};

struct PayloadShape {
  enum class Kind : uint8_t { Fixed, Counted, Snapshot };
  Kind kind = Kind::Fixed;
  uint8_t fixedLength = 0;  // Fixed only
};

// Length rule of a message the computer sends; nullopt for an opcode the computer never sends.
std::optional<PayloadShape> ComputerMessageShape(uint8_t opcode);

// Length rule of a message the phone sends; nullopt for an opcode the computer does not read.
// ClientHello (three counted fields in a row) has no single shape and is absent here: it is
// built by BuildClientHello only.
std::optional<PayloadShape> PhoneMessageShape(uint8_t opcode);

// Whether `payload` of `length` bytes has exactly the length that `shape` requires.
bool PayloadFitsShape(const PayloadShape& shape, const uint8_t* payload, size_t length);

// Human name of a computer opcode ("kStreamInfo"); "unknown" otherwise.
const char* ComputerOpcodeName(uint8_t opcode);

}  // namespace Glasswing::Phone
