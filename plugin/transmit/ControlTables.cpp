/*
 * Maps bytes from the phone to the actions, GOP lengths and rate controls an instance applies.
 * Opcodes are looked up in one constant table, while the mode functions are switches whose default
 * branches give every byte a defined result. The remaining functions derive a cached mode, a
 * pacing rate and a GOP class from plain values, without state.
 */
#include "transmit/ControlTables.h"

#include <algorithm>
#include <array>
#include <limits>

#include "net/ControlProtocol.h"

namespace Glasswing {
namespace {

using A = ControlAction;

// Action and acknowledgement are independent: SetBitrate is retired yet acknowledged, SetAutoMode
// is retired and is not. Rows with the Retired action carry their own log text; the others leave
// it null.
constexpr std::array kRules = {
    ControlRule{FromPhone::RequestIdr, A::RequestIdr, false, nullptr},
    ControlRule{FromPhone::SetBitrate, A::Retired, true,
                "control: retired opcode 0x02 (SetBitrate) — ignored"},
    ControlRule{FromPhone::ReceiverReport, A::Nothing, false, nullptr},
    ControlRule{FromPhone::SetGopMode, A::SetGopMode, true, nullptr},
    ControlRule{FromPhone::SetCodec, A::SetCodec, true, nullptr},
    ControlRule{FromPhone::SetMaxResolution, A::SetMaxResolution, true, nullptr},
    ControlRule{FromPhone::SetEncoderMode, A::SetEncoderMode, true, nullptr},
    ControlRule{FromPhone::SetAutoMode, A::Retired, false,
                "control: retired opcode 0x0A (SetAutoMode) — ignored"},
    ControlRule{FromPhone::SetHardFrameCap, A::Retired, true,
                "control: retired opcode 0x0B (SetHardFrameCap) — ignored"},
    ControlRule{FromPhone::SetCongestionController, A::Retired, false,
                "control: retired opcode 0x0C (SetCongestionController) — ignored"},
    ControlRule{FromPhone::ReceiverReportV2, A::ReceiverReport, false, nullptr},
    ControlRule{FromPhone::SetPlaybackPrefer, A::Retired, false,
                "control: retired opcode 0x10 (SetPlaybackPrefer) — ignored"},
    ControlRule{FromPhone::SetMode, A::RetiredGeneric, false, nullptr},
    ControlRule{FromPhone::SetMaxLatency, A::RetiredGeneric, false, nullptr},
    ControlRule{FromPhone::SetEncoderEngine, A::SetEncoderEngine, true, nullptr},
    ControlRule{FromPhone::AppTelemetry, A::RetiredGeneric, false, nullptr},
    ControlRule{FromPhone::SetTransitionMode, A::RetiredGeneric, false, nullptr},
    ControlRule{FromPhone::AppSettingsSnapshot, A::SettingsSnapshot, false, nullptr},
    ControlRule{FromPhone::SetFullQualityWhenPaused, A::RetiredGeneric, false, nullptr},
    ControlRule{FromPhone::TestMarker, A::TestMarker, false, nullptr},
};

}  // namespace

ControlRule ControlRuleFor(uint8_t opcode) {
  for (const ControlRule& rule : kRules) {
    if (rule.opcode == opcode) {
      return rule;
    }
  }
  return ControlRule{opcode, A::Unhandled, false, nullptr};
}

GopModeEntry GopModeFor(uint8_t mode) {
  switch (mode) {
    case 0:
      return {"All-Intra", 1};
    case 1:
      return {"Short-GOP", 5};
    case kGopModeAuto:
      // A null name and a length of 0 do not describe a usable GOP, so a caller has to test for
      // them before applying the entry.
      return {nullptr, 0};
    case 3:
      return {"Long-GOP", 600};
    default:
      return {"?-fallback-AllIntra", 1};
  }
}

RateModeEntry RateModeFor(uint8_t mode) {
  using RC = IHardwareEncoder::RateControl;
  switch (mode) {
    case 1:
      return {"Quality", RC::Quality, false};
    case 2:
      return {"VBR", RC::VBR, false};
    case kRateModeAuto:
      return {"Auto", RC::Bitrate, true};
    default:
      return {"Bitrate", RC::Bitrate, false};
  }
}

int CachedRateMode(uint8_t mode) { return mode <= kRateModeAuto ? mode : 0; }

uint32_t PacingRateFor(uint8_t mode, uint32_t frameCapBytes, int fps, uint32_t encoderBitrateBps) {
  uint64_t wanted = 0;
  if (mode == 1 || mode == 2) {
    // The 64-bit operands keep the product from wrapping: a cap of 500000 bytes at 60 fps wants
    // 960000000 bps, and 2000000 bytes at 120 fps wants 7680000000, which is then held at
    // 4294967295.
    wanted = uint64_t{frameCapBytes} * static_cast<uint64_t>(std::max(fps, 1)) * 32;
  } else {
    wanted = uint64_t{encoderBitrateBps} * 2;
  }
  // Has to come before the cast below, which would otherwise drop the high bits. An encoder at
  // 100000000 bps wants 200000000 and ends at the 300000000 floor.
  wanted = std::min<uint64_t>(wanted, std::numeric_limits<uint32_t>::max());
  return std::max(kMinPacingBps, static_cast<uint32_t>(wanted));
}

uint8_t GopClassFor(int gopLength) {
  if (gopLength <= 1) {
    return 0;
  }
  // The classes line up with the mode bytes of GopModeFor: lengths 1, 5 and 600 give 0, 1 and 3,
  // and 2 is not returned.
  return gopLength <= 5 ? 1 : 3;
}

}  // namespace Glasswing
