/*
 * Decodes the phone's control payloads into plain values and keeps no state. The payload readers
 * check pointer and length before touching a byte and copy what they need, so no result points
 * into the payload. Input that is too short gives nullopt, except that an engine request reports
 * it as a kind and a snapshot with a cut-off engine id keeps its other fields.
 */
#include "transmit/PhoneSettingsPayloads.h"

#include <algorithm>
#include <string_view>

#include "foundation/WireBytes.h"

namespace Glasswing {
namespace {

// Low byte first: the bytes 0x38 0x04 give 0x0438, which is 1080.
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::optional<AutoBitrate::Report> ReadReceiverReportV2(const uint8_t* payload, size_t length) {
  if (payload == nullptr || length < kReceiverReportV2Size) {
    return std::nullopt;
  }
  AutoBitrate::Report report;
  report.windowMs = GetU16(payload + 4);
  report.bytes = Wire::GetU32(payload + 8);
  report.receivedPackets = Wire::GetU32(payload + 12);
  report.lostPackets = Wire::GetU32(payload + 16);
  report.lateFrames = GetU16(payload + 22);
  report.queueDelayUs = Wire::GetU32(payload + 24);
  return report;
}

std::optional<uint16_t> ReadMaxResolution(const uint8_t* payload, size_t length) {
  if (payload == nullptr || length < 2) {
    return std::nullopt;
  }
  return GetU16(payload);
}

std::optional<EncoderModeRequest> ReadEncoderMode(const uint8_t* payload, size_t length) {
  if (payload == nullptr || length < 2) {
    return std::nullopt;
  }
  // The mode is passed on as received, while a quality of 130 becomes 100.
  return EncoderModeRequest{payload[0], std::min(payload[1], kMaxQualityPercent)};
}

EngineRequest ReadEngineRequest(const uint8_t* payload, size_t length) {
  EngineRequest request;
  if (payload == nullptr || length == 0) {
    return request;
  }
  // A lone byte is an engine number and never a count, so a single 0 is Legacy, not Malformed.
  if (length == 1) {
    request.kind = EngineRequest::Kind::Legacy;
    request.legacyEngine = payload[0];
    return request;
  }
  request.idLength = payload[0];
  // The count excludes itself: an id of 3 bytes needs a length of at least 4, and bytes beyond it
  // are ignored.
  if (request.idLength > 0 && length >= size_t{request.idLength} + 1) {
    request.kind = EngineRequest::Kind::Named;
    request.id.assign(reinterpret_cast<const char*>(payload + 1), request.idLength);
  } else {
    request.kind = EngineRequest::Kind::Malformed;
  }
  return request;
}

std::optional<SettingsSnapshot> ReadSettingsSnapshot(const uint8_t* payload, size_t length) {
  if (payload == nullptr || length <= 5) {
    return std::nullopt;
  }
  SettingsSnapshot snapshot;
  snapshot.resolutionLimit = GetU16(payload);
  snapshot.codec = payload[2];
  snapshot.gopMode = payload[3];
  snapshot.rateMode = payload[4];
  snapshot.engineLength = payload[5];
  // An engine length of 4 needs 10 bytes. With fewer, engine stays empty but engineLength keeps
  // the claimed value, which tells a cut-off id from an absent one.
  if (length >= size_t{snapshot.engineLength} + 6) {
    snapshot.engine.assign(reinterpret_cast<const char*>(payload + 6), snapshot.engineLength);
  }
  return snapshot;
}

std::optional<std::string> ReadTestMarker(const uint8_t* payload, size_t length) {
  if (payload == nullptr || length == 0) {
    return std::nullopt;
  }
  // The length is at least 1 here, so the subtraction cannot wrap. A count of 10 followed by 4
  // bytes yields those 4.
  const size_t n = std::min(length - 1, size_t{payload[0]});
  return std::string(reinterpret_cast<const char*>(payload + 1), n);
}

std::optional<std::string> SelfTestIdFrom(const std::string& text) {
  // sizeof includes the terminating null, so 10 becomes a prefix of 9 characters.
  constexpr size_t prefix = sizeof(kSelfTestPrefix) - 1;
  if (text.size() < prefix || text.compare(0, prefix, kSelfTestPrefix) != 0) {
    return std::nullopt;
  }
  std::string id = text.substr(prefix);
  constexpr std::string_view kTrailing = " \t\r\n";
  while (!id.empty() && kTrailing.find(id.back()) != std::string_view::npos) {
    id.pop_back();
  }
  return id;
}

SelfTestTarget SelfTestTargetFor(const std::string& id) {
  // Searching back from position 0 can match only at the start: "P1.4" matches, while "P1" without
  // the dot goes to the transport.
  if (id.rfind("P1.", 0) == 0 || id == "P6.2") {
    return SelfTestTarget::EncoderPipeline;
  }
  if (id == "P3") {
    return SelfTestTarget::InstanceDedup;
  }
  return SelfTestTarget::NetworkTransport;
}

}  // namespace Glasswing
