/*
 * Holds one constant table of framing rules for each direction and answers lookups by opcode. At
 * compile time IndexOf turns each table into a 256-entry array and RowsAreWellFormed checks the
 * two against each other, so a bad row stops the build. A lookup is then one array read with no
 * search. The returned pointers refer to static constant rows, so they stay valid for the whole
 * run and need no lock.
 */
#include "net/ControlProtocol.h"

#include <array>

namespace Glasswing {

namespace {

using S = PayloadShape;
constexpr ControlStage kHandshake = ControlStage::Handshake;
constexpr ControlStage kSession = ControlStage::Session;

// The truncated name is separate from the message name because the two can differ: SetAutoMode is
// logged as "0x0A (retired)". A fixed payload has no second part, hence the null after it.
constexpr ControlMessageRule FixedFromPhone(uint8_t op, const char* name, uint8_t size,
                                            const char* truncated) {
  return {op, op, name, S::Fixed, size, kSession, truncated, nullptr, false};
}
// The range is inclusive at both ends, and a single opcode passes the same value twice. Both
// truncated names are null because there is no payload to cut.
constexpr ControlMessageRule NoPayloadFromPhone(uint8_t first, uint8_t last, const char* name) {
  return {first, last, name, S::Fixed, 0, kSession, nullptr, nullptr, false};
}
// size stays 0 because the length comes from the message itself. The two names cover the length
// byte and the body, in the order they are read.
constexpr ControlMessageRule CountedFromPhone(uint8_t op, const char* name, const char* lenName,
                                              const char* bodyName) {
  return {op, op, name, S::Counted, 0, kSession, lenName, bodyName, false};
}

// Phone -> plug-in: every opcode the phone may send. Any other value is unknown.
constexpr ControlMessageRule kFromPhone[] = {
    {FromPhone::ClientHello, FromPhone::ClientHello, "ClientHello", S::ClientHello, 0, kHandshake,
     nullptr, nullptr, false},
    {FromPhone::PairingCode, FromPhone::PairingCode, "PairingCode", S::Fixed,
     FromPhone::kPairingCodeSize, kHandshake, nullptr, nullptr, false},
    NoPayloadFromPhone(FromPhone::RequestIdr, FromPhone::RequestIdr, "RequestIdr"),
    FixedFromPhone(FromPhone::SetBitrate, "SetBitrate", 4, "SetBitrate"),
    FixedFromPhone(FromPhone::ReceiverReport, "ReceiverReport", 24, "ReceiverReport"),
    FixedFromPhone(FromPhone::SetGopMode, "SetGopMode", 1, "SetGopMode"),
    FixedFromPhone(FromPhone::SetCodec, "SetCodec", 1, "SetCodec"),
    FixedFromPhone(FromPhone::SetMaxResolution, "SetMaxResolution", 2, "SetMaxResolution"),
    FixedFromPhone(FromPhone::SetEncoderMode, "SetEncoderMode", 2, "SetEncoderMode"),
    FixedFromPhone(FromPhone::SetAutoMode, "SetAutoMode", 4, "0x0A (retired)"),
    FixedFromPhone(FromPhone::SetHardFrameCap, "SetHardFrameCap", 4, "SetHardFrameCap"),
    FixedFromPhone(FromPhone::SetCongestionController, "SetCongestionController", 1,
                   "0x0C (retired)"),
    FixedFromPhone(FromPhone::ReceiverReportV2, "ReceiverReportV2", 32, "ReceiverReportV2"),
    FixedFromPhone(FromPhone::SetPlaybackPrefer, "SetPlaybackPrefer", 1, "0x10 (retired)"),
    FixedFromPhone(FromPhone::SetMode, "SetMode", 1, "SetMode"),
    FixedFromPhone(FromPhone::SetMaxLatency, "SetMaxLatency", 2, "SetMaxLatency"),
    CountedFromPhone(FromPhone::SetEncoderEngine, "SetEncoderEngine", "SetEncoderEngine len",
                     "SetEncoderEngine body"),
    FixedFromPhone(FromPhone::AppTelemetry, "AppTelemetry", 10, "AppTelemetry"),
    FixedFromPhone(FromPhone::SetTransitionMode, "SetTransitionMode", 1, "SetTransitionMode"),
    {FromPhone::AppSettingsSnapshot, FromPhone::AppSettingsSnapshot, "AppSettingsSnapshot",
     S::Snapshot, kSnapshotHeadSize, kSession, "AppSettingsSnapshot head",
     "AppSettingsSnapshot tail", false},
    FixedFromPhone(FromPhone::SetFullQualityWhenPaused, "SetFullQualityWhenPaused", 1,
                   "SetFullQualityWhenPaused"),
    NoPayloadFromPhone(FromPhone::TransportCommand,
                       FromPhone::TransportCommand + FromPhone::kTransportCommandCount - 1,
                       "TransportCommand"),
    CountedFromPhone(FromPhone::TestMarker, "TestMarker", "TestMarker len", "TestMarker body"),
    CountedFromPhone(FromPhone::Latency, "Latency", "Latency len", "Latency body"),
    NoPayloadFromPhone(FromPhone::UpdateRequest, FromPhone::UpdateRequest, "UpdateRequest"),
};

// kSession only fills the stage field, which has no meaning in this direction. The truncated names
// are null because the plug-in writes these messages and does not read them.
constexpr ControlMessageRule ToPhoneRule(uint8_t op, const char* name, PayloadShape shape,
                                         uint8_t size, bool beforePairing) {
  return {op, op, name, shape, size, kSession, nullptr, nullptr, beforePairing};
}

// Plug-in -> phone. The fourth column is the pre-pairing set.
constexpr ControlMessageRule kToPhone[] = {
    ToPhoneRule(ToPhone::kStreamInfo, "kStreamInfo", S::Fixed, 10, false),
    ToPhoneRule(ToPhone::kHeartbeat, "kHeartbeat", S::Fixed, 0, true),
    ToPhoneRule(ToPhone::kControlAck, "kControlAck", S::Fixed, 1, false),
    ToPhoneRule(ToPhone::kSourceChanged, "kSourceChanged", S::Fixed, 8, false),
    ToPhoneRule(ToPhone::kPlaybackState, "kPlaybackState", S::Fixed, 1, false),
    ToPhoneRule(ToPhone::kPairingChallenge, "kPairingChallenge", S::Fixed, 0, true),
    ToPhoneRule(ToPhone::kPairingAccepted, "kPairingAccepted", S::Counted, 0, true),
    ToPhoneRule(ToPhone::kPairingRefused, "kPairingRefused", S::Fixed, 0, true),
    ToPhoneRule(ToPhone::kTransmitState, "kTransmitState", S::Fixed, 1, false),
    ToPhoneRule(ToPhone::kHostPlatform, "kHostPlatform", S::Fixed, 2, false),
    ToPhoneRule(ToPhone::kEncoderInfo, "kEncoderInfo", S::Counted, 0, false),
    ToPhoneRule(ToPhone::kEncoderEngineList, "kEncoderEngineList", S::Counted, 0, false),
    ToPhoneRule(ToPhone::kAudioState, "kAudioState", S::Fixed, 1, false),
    ToPhoneRule(ToPhone::ClientReplaced, "ClientReplaced", S::Counted, 0, false),
    ToPhoneRule(ToPhone::TestMarker, "TestMarker", S::Counted, 0, false),
    ToPhoneRule(ToPhone::Latency, "Latency", S::Counted, 0, false),
    ToPhoneRule(ToPhone::kNetworkHealth, "kNetworkHealth", S::Fixed, 10, false),
    ToPhoneRule(ToPhone::kTimecode, "kTimecode", S::Fixed, 10, false),
    ToPhoneRule(ToPhone::kUpdateReply, "kUpdateReply", S::Fixed, 2, false),
};

// Opcode -> row index + 1 (0 = unknown), built at compile time; a run of opcodes fills several
// slots.
template <size_t N>
constexpr std::array<uint8_t, 256> IndexOf(const ControlMessageRule (&rules)[N]) {
  // Row index + 1 has to fit in a uint8_t, with 0 kept free to mean unknown.
  static_assert(N < 255);
  std::array<uint8_t, 256> index{};
  for (size_t row = 0; row < N; ++row) {
    // The counter is wider than uint8_t on purpose: for a row ending at 255, a uint8_t would wrap
    // to 0 and the loop would not end.
    for (unsigned op = rules[row].first; op <= rules[row].last; ++op) {
      // TransportCommand's row fills the ten slots 0x20 to 0x29 with one value. A later row
      // silently overwrites an earlier one here; RowsAreWellFormed catches that.
      index[op] = static_cast<uint8_t>(row + 1);
    }
  }
  return index;
}

// Each direction needs its own index because opcodes are reused: 0x40 and 0x42 appear in both
// tables.
constexpr auto kFromPhoneIndex = IndexOf(kFromPhone);
constexpr auto kToPhoneIndex = IndexOf(kToPhone);

// Checks that every opcode of a row still leads back to that row. If two rows claimed 0x40, the
// slot would hold the later row's number and the check would fail on the earlier one.
template <size_t N>
constexpr bool RowsAreWellFormed(const ControlMessageRule (&rules)[N],
                                 const std::array<uint8_t, 256>& index) {
  for (size_t row = 0; row < N; ++row) {
    const ControlMessageRule& r = rules[row];
    // A reversed range would fill no slots, leaving its opcodes unknown without any other sign.
    if (r.first > r.last) return false;
    for (unsigned op = r.first; op <= r.last; ++op) {
      if (index[op] != row + 1) return false;  // two rows claim one opcode
    }
    // The payload reader takes the tail length from bytes[head - 1], so an empty head would index
    // before the buffer.
    if (r.shape == S::Snapshot && r.size == 0) return false;
    // These shapes carry their lengths in the message, so a nonzero size could only be a mistake
    // in the row.
    if ((r.shape == S::Counted || r.shape == S::ClientHello) && r.size != 0) return false;
  }
  return true;
}
static_assert(RowsAreWellFormed(kFromPhone, kFromPhoneIndex));
static_assert(RowsAreWellFormed(kToPhone, kToPhoneIndex));

}  // namespace

// A uint8_t cannot exceed the 256 slots, so no range check is needed. ClientHello (0x30) is the
// first row: its slot holds 1 and the result is &kFromPhone[0]. Slot 0x31 holds 0, which gives
// null.
const ControlMessageRule* FindFromPhoneRule(uint8_t opcode) {
  const uint8_t row = kFromPhoneIndex[opcode];
  return row == 0 ? nullptr : &kFromPhone[row - 1];
}

const ControlMessageRule* FindToPhoneRule(uint8_t opcode) {
  const uint8_t row = kToPhoneIndex[opcode];
  return row == 0 ? nullptr : &kToPhone[row - 1];
}

// An opcode missing from the table counts as not allowed. To change the pre-pairing set, change
// the last column of kToPhone; nothing here lists opcodes.
bool IsPreAuthControlOpcode(uint8_t opcode) {
  const ControlMessageRule* rule = FindToPhoneRule(opcode);
  return rule != nullptr && rule->beforePairing;
}

}  // namespace Glasswing
