// The tables behind a transmit instance's handling of phone messages: what each opcode does and
// whether it is acknowledged, the GOP modes, the rate-control modes, the pacing rate that goes with
// a mode, and the GOP class the setup window shows. Data and pure functions; any thread.
#pragma once

#include <cstdint>

#include "encode/IHardwareEncoder.h"

namespace Glasswing {

// What OnControlEvent does with one opcode.
enum class ControlAction : uint8_t {
  Unhandled,       // logged as unhandled
  Nothing,         // read and dropped without a word (the old receiver report)
  Retired,         // logged with the rule's own text
  RetiredGeneric,  // logged as "control: retired opcode 0x%02X — ignored"
  RequestIdr,
  SetGopMode,
  SetCodec,
  SetMaxResolution,
  SetEncoderMode,
  ReceiverReport,  // feeds the adaptive bitrate
  SetEncoderEngine,
  SettingsSnapshot,  // replays its fields as single messages
  TestMarker,
};

struct ControlRule {
  uint8_t opcode = 0;
  ControlAction action = ControlAction::Unhandled;
  // A kControlAck with the opcode follows the handling, whatever the payload held.
  bool acknowledged = false;
  const char* logText = nullptr;  // Retired: the line logged
};

// The rule for an opcode; an opcode without a row gets {opcode, Unhandled, false, null}.
ControlRule ControlRuleFor(uint8_t opcode);

// GOP modes of SetGopMode.
inline constexpr uint8_t kGopModeAuto = 2;  // retired: the GOP stays as it is
struct GopModeEntry {
  const char* name = nullptr;  // null for the retired AUTO
  int gopLength = 0;           // 0 for the retired AUTO
};
// 0 All-Intra (1), 1 Short-GOP (5), 2 retired AUTO, 3 Long-GOP (600); any other value falls back to
// All-Intra under the name "?-fallback-AllIntra".
GopModeEntry GopModeFor(uint8_t mode);

// Rate-control modes of SetEncoderMode.
inline constexpr uint8_t kRateModeAuto = 3;
struct RateModeEntry {
  const char* name = nullptr;
  IHardwareEncoder::RateControl rateControl = IHardwareEncoder::RateControl::Bitrate;
  bool autoBitrate = false;
};
// 1 Quality, 2 VBR, 3 Auto (Bitrate with the adaptive controller); any other value Bitrate.
RateModeEntry RateModeFor(uint8_t mode);
// The mode the settings cache keeps: the mode for 0..3, 0 (Bitrate) for anything else.
int CachedRateMode(uint8_t mode);

// The pacer's floor whatever the encoder does; the pacer must never be the bottleneck.
inline constexpr uint32_t kMinPacingBps = 300000000;
// For Quality and VBR the encoder has no rate target, so the pacer must carry the largest frames it
// may emit at the frame rate, with room for bursts: frame cap x max(fps, 1) x 32 bits. For the
// other modes twice the encoder's bitrate. Never below kMinPacingBps; a product beyond 32 bits is
// held at the largest 32-bit rate.
uint32_t PacingRateFor(uint8_t mode, uint32_t frameCapBytes, int fps, uint32_t encoderBitrateBps);

// The setup window's GOP class: 0 for a GOP of 1 frame or less, 1 for 2 to 5, 3 above 5.
uint8_t GopClassFor(int gopLength);

// The bitrate a pipeline gets when the adaptive controller lets go of it.
inline constexpr uint32_t kManualBitrateBps = 150000000;

}  // namespace Glasswing
