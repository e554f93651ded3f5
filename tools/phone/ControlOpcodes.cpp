/*
 * Keeps one table of payload shapes for each direction and searches it from the top for an opcode.
 * ComputerMessageShape drives the framing of incoming bytes, PhoneMessageShape covers the other
 * direction, and PayloadFitsShape checks a complete payload against a shape from either.
 */
#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {
namespace {

constexpr PayloadShape Fixed(uint8_t n) { return {PayloadShape::Kind::Fixed, n}; }
constexpr PayloadShape Counted() { return {PayloadShape::Kind::Counted, 0}; }
constexpr PayloadShape Snapshot() { return {PayloadShape::Kind::Snapshot, 0}; }

struct ComputerEntry {
  uint8_t opcode;
  PayloadShape shape;
  const char* name;
};

// Lengths leave out the opcode, so kStreamInfo takes 11 bytes on the wire. ControlFramer cuts the
// stream by these numbers; a wrong one would shift the boundary of whatever follows.
constexpr ComputerEntry kComputerTable[] = {
    {FromComputer::kStreamInfo, Fixed(10), "kStreamInfo"},
    {FromComputer::kHeartbeat, Fixed(0), "kHeartbeat"},
    {FromComputer::kControlAck, Fixed(1), "kControlAck"},
    {FromComputer::kSourceChanged, Fixed(8), "kSourceChanged"},
    {FromComputer::kPlaybackState, Fixed(1), "kPlaybackState"},
    {FromComputer::kPairingChallenge, Fixed(0), "kPairingChallenge"},
    {FromComputer::kPairingAccepted, Counted(), "kPairingAccepted"},
    {FromComputer::kPairingRefused, Fixed(0), "kPairingRefused"},
    {FromComputer::kTransmitState, Fixed(1), "kTransmitState"},
    {FromComputer::kHostPlatform, Fixed(2), "kHostPlatform"},
    {FromComputer::kEncoderInfo, Counted(), "kEncoderInfo"},
    {FromComputer::kEncoderEngineList, Counted(), "kEncoderEngineList"},
    {FromComputer::kAudioState, Fixed(1), "kAudioState"},
    {FromComputer::kClientReplaced, Counted(), "ClientReplaced"},
    {FromComputer::kTestMarker, Counted(), "TestMarker"},
    {FromComputer::kLatency, Counted(), "Latency"},
    {FromComputer::kNetworkHealth, Fixed(10), "kNetworkHealth"},
    {FromComputer::kTimecode, Fixed(10), "kTimecode"},
    {FromComputer::kUpdateReply, Fixed(2), "kUpdateReply"},
};

struct PhoneEntry {
  uint8_t opcode;
  PayloadShape shape;
};

// Opcodes 0x40 and 0x42 stand in both tables, so the direction must be known before a shape is
// looked up.
constexpr PhoneEntry kPhoneTable[] = {
    {ToComputer::kPairingCode, Fixed(6)},
    {ToComputer::kRequestIdr, Fixed(0)},
    {ToComputer::kSetBitrate, Fixed(4)},
    {ToComputer::kReceiverReport, Fixed(24)},
    {ToComputer::kSetGopMode, Fixed(1)},
    {ToComputer::kSetCodec, Fixed(1)},
    {ToComputer::kSetMaxResolution, Fixed(2)},
    {ToComputer::kSetEncoderMode, Fixed(2)},
    {ToComputer::kSetAutoMode, Fixed(4)},
    {ToComputer::kSetHardFrameCap, Fixed(4)},
    {ToComputer::kSetCongestionController, Fixed(1)},
    {ToComputer::kReceiverReportV2, Fixed(32)},
    {ToComputer::kSetPlaybackPrefer, Fixed(1)},
    {ToComputer::kSetMode, Fixed(1)},
    {ToComputer::kSetMaxLatency, Fixed(2)},
    {ToComputer::kSetEncoderEngine, Counted()},
    {ToComputer::kAppTelemetry, Fixed(10)},
    {ToComputer::kSetTransitionMode, Fixed(1)},
    {ToComputer::kAppSettingsSnapshot, Snapshot()},
    {ToComputer::kSetFullQualityWhenPaused, Fixed(1)},
    {ToComputer::kTestMarker, Counted()},
    {ToComputer::kLatency, Counted()},
    {ToComputer::kUpdateRequest, Fixed(0)},
};

}  // namespace

std::optional<PayloadShape> ComputerMessageShape(uint8_t opcode) {
  for (const auto& e : kComputerTable) {
    if (e.opcode == opcode) return e.shape;
  }
  return std::nullopt;
}

std::optional<PayloadShape> PhoneMessageShape(uint8_t opcode) {
  // The command is in the opcode itself, 0x20 to 0x29, so no payload follows and the table needs
  // no rows for it.
  if (opcode >= ToComputer::kTransportFirst && opcode <= ToComputer::kTransportLast)
    return Fixed(0);
  for (const auto& e : kPhoneTable) {
    if (e.opcode == opcode) return e.shape;
  }
  return std::nullopt;
}

bool PayloadFitsShape(const PayloadShape& shape, const uint8_t* payload, size_t length) {
  switch (shape.kind) {
    case PayloadShape::Kind::Fixed:
      // A null pointer is accepted only for an empty payload, as with kRequestIdr.
      return length == shape.fixedLength && (length == 0 || payload != nullptr);
    case PayloadShape::Kind::Counted:
      // The length is tested before payload[0] is read, so an empty payload is refused. With
      // payload[0] = 3 the length must be 4.
      return payload != nullptr && length >= 1 && length == 1u + payload[0];
    case PayloadShape::Kind::Snapshot:
      // The count is the sixth byte, so at least six must be present before it is read. With a
      // count of 4 the length must be 10.
      return payload != nullptr && length >= 6 && length == 6u + payload[5];
  }
  return false;
}

const char* ComputerOpcodeName(uint8_t opcode) {
  for (const auto& e : kComputerTable) {
    if (e.opcode == opcode) return e.name;
  }
  return "unknown";
}

}  // namespace Glasswing::Phone
