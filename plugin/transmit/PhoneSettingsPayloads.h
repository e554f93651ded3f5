// The phone's settings messages as a transmit instance reads them. Payloads are what the control
// reader delivers: fixed payloads from their first byte, counted ones from their length byte, the
// settings snapshot from its six-byte head. Integers are little-endian.
//
//   SetMaxResolution (0x07)   | short-side cap u16 (0 = Auto) |
//   SetEncoderMode   (0x08)   | rate-control mode | quality % |
//   SetEncoderEngine (0x13)   | n >= 1 | n bytes engine id |    or a single legacy engine byte
//   TestMarker       (0x40)   | n | n bytes of text |
//
//   AppSettingsSnapshot (0x18)
//   0            2       3       4      5     6
//   +------------+-------+-------+------+-----+---- n bytes ----+
//   | res limit  | codec |  GOP  |  rc  |  n  |    engine id    |
//   +------------+-------+-------+------+-----+-----------------+
//
//   ReceiverReportV2 (0x0E), 32 bytes; the fields read here:
//   offset  4 u16 window ms    8 u32 bytes received   12 u32 packets received
//          16 u32 packets lost  22 u16 late frames     24 u32 queue delay us
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "encode/AutoBitrate.h"

namespace Glasswing {

inline constexpr size_t kReceiverReportV2Size = 32;
// SetEncoderMode quality is a percentage; larger values mean the best quality.
inline constexpr uint8_t kMaxQualityPercent = 100;
// The quality every settings snapshot applies: the snapshot carries none.
inline constexpr uint8_t kSnapshotQualityPercent = 70;
inline constexpr char kSelfTestPrefix[] = "SELFTEST ";

// The six report fields; nullopt below kReceiverReportV2Size bytes.
std::optional<AutoBitrate::Report> ReadReceiverReportV2(const uint8_t* payload, size_t length);

// The short-side cap; nullopt below two bytes.
std::optional<uint16_t> ReadMaxResolution(const uint8_t* payload, size_t length);

struct EncoderModeRequest {
  uint8_t mode = 0;
  uint8_t qualityPercent = 0;  // capped at kMaxQualityPercent
};
// nullopt below two bytes.
std::optional<EncoderModeRequest> ReadEncoderMode(const uint8_t* payload, size_t length);

struct EngineRequest {
  enum class Kind { Empty, Legacy, Named, Malformed };
  Kind kind = Kind::Empty;
  uint8_t legacyEngine = 0;  // Legacy
  std::string id;            // Named
  uint8_t idLength = 0;      // Named and Malformed: the length byte
};
EngineRequest ReadEngineRequest(const uint8_t* payload, size_t length);

struct SettingsSnapshot {
  uint16_t resolutionLimit = 0;
  uint8_t codec = 0;
  uint8_t gopMode = 0;
  uint8_t rateMode = 0;
  uint8_t engineLength = 0;
  std::string engine;  // empty unless all engineLength bytes are there
};
// nullopt for a payload of five bytes or fewer.
std::optional<SettingsSnapshot> ReadSettingsSnapshot(const uint8_t* payload, size_t length);

// The marker's text: min(length - 1, n) bytes after the count; nullopt for an empty payload.
std::optional<std::string> ReadTestMarker(const uint8_t* payload, size_t length);

// For a text that begins with kSelfTestPrefix: the rest without trailing blanks, tabs, carriage
// returns and line feeds (leading blanks stay). nullopt for any other text.
std::optional<std::string> SelfTestIdFrom(const std::string& text);

// Where a self-test id is run.
enum class SelfTestTarget { EncoderPipeline, InstanceDedup, NetworkTransport };
// "P1.*" and "P6.2": the encoder pipeline; "P3": the instance's own; anything else: the transport.
SelfTestTarget SelfTestTargetFor(const std::string& id);

}  // namespace Glasswing
