// Readers of the payloads the computer sends, as the phone interprets them. Each takes the payload
// of a ControlMessage (the bytes after the opcode) and fails on a payload of the wrong size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phone/ControlMessage.h"

namespace Glasswing::Phone {

struct StreamInfo {  // 0x06
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t fps = 0;
  uint32_t frameCapBytes = 0;
};
std::optional<StreamInfo> ReadStreamInfo(const ControlMessage& m);

struct SourceChanged {  // 0x16
  uint16_t width = 0;
  uint16_t height = 0;
  float fps = 0;
};
std::optional<SourceChanged> ReadSourceChanged(const ControlMessage& m);

struct HostPlatform {  // 0x36
  uint8_t os = 0;      // 0 macOS
  uint8_t cpu = 0;     // 0 Apple silicon, 1 other
};
std::optional<HostPlatform> ReadHostPlatform(const ControlMessage& m);

struct EngineEntry {
  std::string id;
  std::string displayName;
  std::string detail;
};
// 0x38: [L][count][count x (counted id, counted name, counted detail)]. A list cut short by the
// 255-byte limit yields the entries that are whole.
std::optional<std::vector<EngineEntry>> ReadEncoderEngineList(const ControlMessage& m);

// One-byte payloads: 0x0F (acknowledged opcode), 0x1A, 0x35, 0x39.
std::optional<uint8_t> ReadByte(const ControlMessage& m);

struct NetworkHealthReport {  // 0x44
  uint8_t flags = 0;
  uint32_t autoBitrate = 0;
  uint32_t fullBitrate = 0;
};
// Accepts when the payload has at least one byte and 9 <= byte 0 < length.
std::optional<NetworkHealthReport> ReadNetworkHealth(const ControlMessage& m);

struct TimecodeReport {  // 0x45
  uint32_t pts = 0;
  uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool dropFrame = false;
  bool readoutHidden = false;
};
std::optional<TimecodeReport> ReadTimecode(const ControlMessage& m);

struct LatencyPong {  // 0x42 kind 2
  uint8_t cookie[8] = {};
  uint64_t receivedUs = 0;
  uint64_t sentUs = 0;
};
std::optional<LatencyPong> ReadLatencyPong(const ControlMessage& m);

struct UpdateReply {  // 0x47
  uint8_t version = 0;
  uint8_t action = 0;  // 1 update panel shown, 2 setup window opened
};
std::optional<UpdateReply> ReadUpdateReply(const ControlMessage& m);

struct ScreenSyncReply {  // 0x40 "screen-sync n=%u p1=%llu h2=%llu h3=%llu"
  uint32_t n = 0;
  uint64_t p1 = 0;  // the probe's, echoed
  uint64_t h2 = 0;  // the computer's steady clock (us) when the probe arrived
  uint64_t h3 = 0;  // ... when the reply was built
};
// A test marker whose text is a screen-sync reply; nullopt for any other marker.
std::optional<ScreenSyncReply> ReadScreenSyncReply(const ControlMessage& m);

// One line for people: "kStreamInfo 1920x1080 fps=30 cap=340000". Never shows a token.
std::string DescribeMessage(const ControlMessage& m);

}  // namespace Glasswing::Phone
